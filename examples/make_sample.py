#!/usr/bin/env python3
"""Writes the bundled sample: SAMPLE.DBF, a dBASE III table of 8 records with two
memo fields, and SAMPLE.DBT, its memo file, with a few damages the checker finds:

  record 3 NOTES    points beyond the end of the memo file       -> Lost
  record 4 REMARKS  holds "7X" instead of a block number         -> Lost
  record 5 NOTES    points at the same memo as record 2 NOTES    -> Dup with /X
  record 7 NOTES    the memo's terminator was lost: it runs on to
                    the end of the file                          -> Too big
  record 8 REMARKS  points into the middle of record 6's memo    -> Overlap with /X

Only the standard library is used; run it from this directory.
"""
import struct

BLOCK = 512


def dbt():
    blocks = [b""]  # block 0: the file header, filled in below
    def add(text):
        first = len(blocks)
        data = text.encode("ascii") + b"\x1a\x1a"
        data += b"\0" * (-len(data) % BLOCK)
        for i in range(0, len(data), BLOCK):
            blocks.append(data[i:i + BLOCK])
        return first
    ptr = {}
    ptr["r1n"] = add("Ordered 12 crates; delivery on Monday.")
    ptr["r1r"] = add("Customer since 1987.")
    ptr["r2n"] = add("Called twice about the invoice. " * 3)
    ptr["r4n"] = add("OK")
    ptr["r6n"] = add("A long note that needs more than one block. " * 20)
    ptr["r6r"] = add("N/A")
    ptr["r8n"] = add("Last entry of the day.")
    # The last memo lost its terminator: its text runs to the end of the file.
    ptr["r7n"] = len(blocks)
    blocks.append(b"Text whose end marker was overwritten ".ljust(BLOCK, b"."))
    body = b"".join(blocks[1:])
    header = struct.pack("<I", len(blocks)) + b"\0" * (BLOCK - 4)
    return header + body, ptr, len(blocks)


def dbf(ptr, total):
    fields = [("NAME", "C", 20), ("NOTES", "M", 10), ("REMARKS", "M", 10)]
    def p(n):
        return ("%10d" % n) if isinstance(n, int) else n.rjust(10)
    rows = [
        ("Able Supplies", p(ptr["r1n"]), p(ptr["r1r"])),
        ("Baker & Sons", p(ptr["r2n"]), " " * 10),
        ("Carter Ltd", p(total + 40), " " * 10),
        ("Dunn Brothers", p(ptr["r4n"]), "7X".rjust(10)),
        ("Evans Mills", p(ptr["r2n"]), " " * 10),
        ("Fisher Tools", p(ptr["r6n"]), p(ptr["r6r"])),
        ("Grant & Co", p(ptr["r7n"]), " " * 10),
        ("Hale Imports", p(ptr["r8n"]), p(ptr["r6n"] + 1)),
    ]
    reclen = 1 + sum(f[2] for f in fields)
    hdrlen = 32 + 32 * len(fields) + 1
    out = struct.pack("<BBBBIHH", 0x83, 90, 8, 6, len(rows), hdrlen, reclen) + b"\0" * 20
    for name, typ, length in fields:
        out += name.encode().ljust(11, b"\0") + typ.encode() + b"\0" * 4 + bytes([length, 0]) + b"\0" * 14
    out += b"\r"
    for row in rows:
        rec = b" " + row[0].encode().ljust(20)[:20] + row[1].encode() + row[2].encode()
        assert len(rec) == reclen
        out += rec
    return out + b"\x1a"


memo, ptr, total = dbt()
open("SAMPLE.DBT", "wb").write(memo)
open("SAMPLE.DBF", "wb").write(dbf(ptr, total))
