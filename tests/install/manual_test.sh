#!/bin/sh
# The manual page: no complaint from the linter, a rendering by man(1), and the
# same switches, long options and exit statuses as the help text of --help.
#   manual_test.sh SOURCE_DIR BUILT_PROGRAM
# Exits 77 (skipped) when mandoc or man is not installed.
set -eu
src=$1 exe=$2
page=$src/doc/korvelin.1
command -v mandoc >/dev/null 2>&1 || { echo "mandoc not installed (apt-get install mandoc)"; exit 77; }
command -v man >/dev/null 2>&1 || { echo "man not installed (apt-get install man-db)"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

lint=$(mandoc -Tlint -Wall "$page" 2>&1) || true
[ -z "$lint" ] || { echo "$lint" >&2; fail "mandoc -Tlint"; }

text=$(MANWIDTH=80 man -l "$page" 2>&1 | col -b) || fail "man -l"
echo "$text" | grep -q "^NAME" || fail "the rendering has no NAME section"
for section in SYNOPSIS DESCRIPTION SWITCHES "LONG OPTIONS" REPORT "JSON OUTPUT" "EXIT STATUS" SIGNALS \
               ENVIRONMENT FILES EXAMPLES LIMITS; do
    echo "$text" | grep -q "^$section" || fail "no section $section"
done

help=$("$exe" --help) || fail "--help failed"
# Every switch, long option and exit status of the help text is in the manual, and
# every switch and long option of the manual is in the help text.
words() { grep -o -E '(^|[ ,(])(/[A-Za-z0-9]x?|--[a-z][a-z-]*|-h)([ ,.):]|$)' | tr -d ' ,.():' | sort -u; }
h=$(echo "$help" | words)
m=$(echo "$text" | sed -n '/^SWITCHES/,/^REPORT/p' | words)
[ "$h" = "$m" ] || { printf 'help:\n%s\nmanual:\n%s\n' "$h" "$m" >&2; fail "help and manual name different options"; }
for status in 0 1 2 128+; do
    echo "$help" | grep -q -- "$status" || fail "help text lacks status $status"
    echo "$text" | sed -n '/^EXIT STATUS/,/^SIGNALS/p' | grep -q -E "^ +$status" || fail "manual lacks status $status"
done
for class in Deleted Lost "Too big" Dup Overlap "Free lost" "Free used" "Free loop"; do
    echo "$help" | grep -q "$class" || fail "help text lacks the class $class"
    echo "$text" | grep -q -E "^ +$class" || fail "manual lacks the class $class"
done
for word in _BLOCKS.DBF _BLOCKS.NDX "man korvelin"; do
    echo "$help" | grep -q "$word" || fail "help text lacks $word"
done
echo "manual linted, rendered and in step with --help"
