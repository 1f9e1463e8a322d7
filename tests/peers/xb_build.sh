#!/bin/sh
# xb_build.sh <program>: build the xbase64 tool <program> (xb_make or xb_read)
# from <program>.cpp with the i386 library and print its path.  The binary goes
# to $KORVELIN_PEER_BIN (default /tmp/korvelin-peers-<uid>) and is rebuilt when
# its source is newer.  Exits 77 when the i386 library or g++ -m32 is missing.
set -e
here=$(cd "$(dirname "$0")" && pwd)
bin=${KORVELIN_PEER_BIN:-/tmp/korvelin-peers-$(id -u)}
mkdir -p "$bin"
out="$bin/$1"
if [ ! -x "$out" ] || [ "$here/$1.cpp" -nt "$out" ]; then
  [ -e /usr/lib/i386-linux-gnu/libxbase64.so ] || { echo "xbase64 (i386) is not installed" >&2; exit 77; }
  g++ -m32 -O1 -std=c++17 -o "$out.tmp.$$" "$here/$1.cpp" -lxbase64 || { rm -f "$out.tmp.$$"; exit 77; }
  mv "$out.tmp.$$" "$out"
fi
echo "$out"
