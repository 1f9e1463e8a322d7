#!/usr/bin/env python3
"""Times the checker on inputs built to be slow, at doubling sizes, to show that
the time grows linearly with the table and the memo file (no quadratic scan).

  fuzz/worst_case.py path/to/korvelin [largest record count, default 200000]

Shapes:
  stretch   dBASE III memo file of N blocks with no 0x1A anywhere; record i
            points at block i, so every memo's end scan runs to the end of the
            file (N scans over up to N blocks each, unless scans share work)
  reverse   the same, with the pointers in descending block order
  shuffled  the stretch of "stretch" ended by one 0x1A at the very end, with the
            pointers in a shuffled order and /X (scans that meet earlier scans
            part-way, and index insertions all over the tree)
  same      N records all pointing at one block, with /X /O (N equal keys in
            the index, each inserted after all the others)
  chain     dBASE IV memo file of N free blocks linked in a chain that loops
            back at its end (the threading pass walks the whole limit and
            reports "Free loop")
Each line: shape, N, table and memo bytes, seconds (wall clock, best of 3).
Only the standard library is used.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import time

BLOCK = 512


def table(version, pointers):
    fields = [("NOTES", "M", 10)]
    reclen = 11
    hdrlen = 32 + 32 * len(fields) + 1
    out = [struct.pack("<BBBBIHH", version, 90, 8, 6, len(pointers), hdrlen, reclen) + b"\0" * 20]
    for name, typ, length in fields:
        out.append(name.encode().ljust(11, b"\0") + typ.encode() + b"\0" * 4 + bytes([length, 0]) + b"\0" * 14)
    out.append(b"\r")
    for p in pointers:
        out.append(b" " + ("%10d" % p).encode())
    out.append(b"\x1a")
    return b"".join(out)


def shape(name, n):
    if name in ("stretch", "reverse"):
        memo = struct.pack("<I", n + 1).ljust(BLOCK, b"\0") + b"x" * (BLOCK * n)
        ptrs = list(range(1, n + 1))
        if name == "reverse":
            ptrs.reverse()
        return table(0x83, ptrs), memo, []
    if name == "shuffled":
        memo = struct.pack("<I", n + 1).ljust(BLOCK, b"\0") + b"x" * (BLOCK * n - 1) + b"\x1a"
        ptrs = list(range(1, n + 1))
        random.Random(1).shuffle(ptrs)
        return table(0x83, ptrs), memo, ["/X"]
    if name == "same":
        memo = struct.pack("<I", 2).ljust(BLOCK, b"\0") + b"one memo\x1a\x1a".ljust(BLOCK, b"\0")
        return table(0x83, [1] * n), memo, ["/X", "/O"]
    if name == "chain":
        hdr = struct.pack("<I", 1).ljust(20, b"\0") + struct.pack("<I", BLOCK)
        blocks = [hdr.ljust(BLOCK, b"\0")]
        # A link whose low 16 bits are FF FF marks a memo in use: the chain
        # passes over such block numbers.
        chain = [b for b in range(1, n + 1) if b & 0xFFFF != 0xFFFF]
        nxt = {b: chain[i + 1] if i + 1 < len(chain) else 1 for i, b in enumerate(chain)}
        for i in range(1, n + 1):
            blocks.append(struct.pack("<II", nxt.get(i, 1), 0).ljust(BLOCK, b"\0"))
        return table(0x8B, [1]), b"".join(blocks), []
    raise ValueError(name)


def timed(exe, n, name):
    t, m, args = shape(name, n)
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "W.DBF"), "wb").write(t)
        open(os.path.join(d, "W.DBT"), "wb").write(m)
        best = None
        for _ in range(3):
            start = time.monotonic()
            r = subprocess.run([exe, "W"] + args, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            took = time.monotonic() - start
            if r.returncode != 0:
                raise SystemExit("%s %d: exit status %d" % (name, n, r.returncode))
            best = took if best is None else min(best, took)
    return len(t), len(m), best


def main():
    exe = os.path.abspath(sys.argv[1])
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
    for name in ("stretch", "reverse", "shuffled", "same", "chain"):
        n = max(top // 16, 1)
        while n <= top:
            tb, mb, s = timed(exe, n, name)
            print("%-8s %8d  table %9d  memo %10d  %7.3f s" % (name, n, tb, mb, s), flush=True)
            n *= 2


if __name__ == "__main__":
    main()
