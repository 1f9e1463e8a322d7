#!/bin/sh
# make_pydbf.sh <outdir> <kind>: python3-dbf table and memo file, then its manifest.
# Kinds: db3 fp64 fp100 fp128 fp512 fp1024 vfp vfp128 vfp512 vfp1024 fpgp vfpgp (see make_pydbf.py).
set -e
here=$(dirname "$0")
rm -f "$1/$2.dbf" "$1/$2.dbt" "$1/$2.fpt" "$1/$2.manifest"
/usr/bin/python3 "$here/make_pydbf.py" "$1" "$2"
/usr/bin/python3 "$here/manifest.py" pydbf "$1" "$2"
