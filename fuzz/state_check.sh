#!/usr/bin/env bash
# Lists the writable globals (.data, .bss and thread-local sections) of the
# program's objects, compiled without optimisation, and compares them with
# fuzz/state.txt: the in-process fuzz harness must know how each one starts
# anew for every input.  Exits non-zero, naming them, when the program has
# globals the list does not name (or the list names globals that are gone).
#
#   fuzz/state_check.sh          ($CXX_STATE picks the compiler, default g++)
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=${CXX_STATE:-g++}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for f in support/*.cpp dbf/*.cpp memo/*.cpp ndx/*.cpp app/*.cpp check/*.cpp; do
  [ -e "$f" ] || continue
  [ "$f" = app/main.cpp ] && continue
  o="$tmp/$(echo "$f" | tr / _).o"
  "$cxx" -std=c++20 -O0 -I. -c "$f" -o "$o"
  objdump -t -C "$o" | awk -v f="$f" '
    $2 == "l" || $2 == "g" || $2 == "u" || $2 == "w" {
      if ($0 ~ /[ \t](\.bss|\.data|\.tbss|\.tdata)(\.[^ \t]*)?[ \t]/ && $0 !~ /\.data\.rel\.ro/ &&
          $0 !~ /DW\.ref\./ && $0 ~ / O /) {
        sub(/^.*[ \t]0[0-9a-f]+[ \t]+(\.hidden[ \t]+)?/, "")
        print f ": " $0
      }
    }'
done | sort -u >"$tmp/found"
sed -e '/^#/d' -e '/^$/d' -e 's/ -- .*$//' fuzz/state.txt | sort -u >"$tmp/known"
new=$(comm -23 "$tmp/found" "$tmp/known")
gone=$(comm -13 "$tmp/found" "$tmp/known")
if [ -n "$new" ] || [ -n "$gone" ]; then
  [ -n "$new" ] && { echo "state check: globals the in-process fuzz harness does not know (reset them in"; echo "fuzz/korvelin_fuzz.cpp and list them in fuzz/state.txt):"; echo "$new" | sed 's/^/  /'; }
  [ -n "$gone" ] && { echo "state check: globals in fuzz/state.txt that the program no longer has:"; echo "$gone" | sed 's/^/  /'; }
  exit 1
fi
echo "state check: $(wc -l <"$tmp/found") globals, each known to the fuzz harness"
