#!/usr/bin/python3
"""pydbf_memo.py <table> <db3|fp> <block size> <length>...: writes a table with one
memo field NOTES through Debian's python3-dbf.  Each length makes a record whose
memo is that many copies of one letter (the letter following the record number)."""
import sys

import dbf


def main():
    path, kind, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    table = dbf.Table(path, "NAME C(8); NOTES M", dbf_type=kind, memo_size=size, codepage="cp437")
    table.open(mode=dbf.READ_WRITE)
    for record, length in enumerate(sys.argv[4:], start=1):
        table.append(("R", chr(ord("a") + record % 26) * int(length)))
    table.close()


if __name__ == "__main__":
    main()
