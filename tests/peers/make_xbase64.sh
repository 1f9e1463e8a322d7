#!/bin/sh
# make_xbase64.sh <outdir> <kind>: xbase64 (i386) table, memo file (and index), then its manifest.
# Kinds: db3 db4 db4b1024 db4b2048 db4free db4free504 db4ndx (see xb_make.cpp).
set -e
here=$(dirname "$0")
prog=$("$here/xb_build.sh" xb_make)
rm -f "$1/$2.dbf" "$1/$2.dbt" "$1/$2.ndx" "$1/$2.expect" "$1/$2.manifest"
/usr/bin/python3 "$here/memos.py" > "$1/$2.memos.in"
"$prog" "$1" "$2" "$1/$2.memos.in"
rm -f "$1/$2.memos.in"
/usr/bin/python3 "$here/manifest.py" xbase64 "$1" "$2"
