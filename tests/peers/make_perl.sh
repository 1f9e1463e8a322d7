#!/bin/sh
# make_perl.sh <outdir> <kind>: Perl XBase table and memo file, then its manifest.
# Kinds: db3 db4 db4x8b fox v30 (see make_perl.pl).
set -e
here=$(dirname "$0")
rm -f "$1/$2.dbf" "$1/$2.dbt" "$1/$2.fpt" "$1/$2.manifest"
/usr/bin/python3 "$here/memos.py" > "$1/$2.memos.in"
perl "$here/make_perl.pl" "$1" "$2" "$1/$2.memos.in"
rm -f "$1/$2.memos.in"
/usr/bin/python3 "$here/manifest.py" perl "$1" "$2"
