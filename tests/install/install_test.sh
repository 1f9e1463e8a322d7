#!/bin/sh
# Installs the build into a temporary prefix, as a packager would, and runs the
# installed program from there on a copy of the bundled sample table.
#   install_test.sh BUILD_DIR SOURCE_DIR BUILT_PROGRAM
set -eu
build=$1 src=$2 built=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "cmake --install"; }
exe=$tmp/prefix/bin/korvelin
page=$tmp/prefix/share/man/man1/korvelin.1
[ -x "$exe" ] || fail "no $exe"
[ -f "$page" ] || fail "no $page"
cmp -s "$page" "$src/doc/korvelin.1" || fail "the installed manual differs from doc/korvelin.1"

# The installed program is the built one: same version, same run.
[ "$("$exe" --version)" = "$("$built" --version)" ] || fail "--version differs from the built program's"
mkdir "$tmp/a" "$tmp/b"
cp "$src/examples/SAMPLE.DBF" "$src/examples/SAMPLE.DBT" "$tmp/a/"
cp "$src/examples/SAMPLE.DBF" "$src/examples/SAMPLE.DBT" "$tmp/b/"
(cd "$tmp/a" && "$exe" SAMPLE.DBF /X --exit-code >../a.out 2>../a.err) && status_a=0 || status_a=$?
(cd "$tmp/b" && "$built" SAMPLE.DBF /X --exit-code >../b.out 2>../b.err) && status_b=0 || status_b=$?
[ "$status_a" = "$status_b" ] || fail "status $status_a, the built program's $status_b"
cmp -s "$tmp/a.out" "$tmp/b.out" || fail "standard output differs from the built program's"
cmp -s "$tmp/a.err" "$tmp/b.err" || fail "standard error differs from the built program's"
grep -q "# of memos" "$tmp/a.out" || fail "no summary from the installed program"

# The manual page's header names the version the program reports.
version=$("$exe" --version | sed 's/^korvelin \([0-9.]*\).*/\1/')
head -n 1 "$page" | grep -q "\"korvelin $version\"" || fail "the manual's header does not name version $version"
echo "installed and ran from $tmp/prefix"
