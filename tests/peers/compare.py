#!/usr/bin/python3
"""compare.py <outdir> <kind> [reader...]: how each reader reads a generated table.

Prints one line per reader: <reader> <n>  where n is the number of memos whose
text differs from what the generator stored, or ERR when the reader refused the
table.  Readers: pydbf dbfread perl pgdbf xbase64 (default: all).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, HERE)
import manifest  # noqa: E402

outdir, kind = sys.argv[1], sys.argv[2]
readers = sys.argv[3:] or ["pydbf", "dbfread", "perl", "pgdbf", "xbase64"]
texts = manifest.expected(outdir, kind)
data = open(os.path.join(outdir, kind + ".dbf"), "rb").read()
names = [f[0] for f in manifest.table_fields(data) if f[1] in manifest.MEMO_TYPES]
for r in readers:
    out = subprocess.run([os.path.join(HERE, "read_" + r), os.path.join(outdir, kind + ".dbf")],
                         capture_output=True).stdout.decode("latin-1")
    bad, err = 0, False
    for line in out.splitlines():
        p = line.split(" ", 3)
        if len(p) < 4 or p[2] == "ERR":
            err = True
            continue
        want = texts[int(p[0])][names.index(p[1])]
        got = b"" if p[3] == "-" else bytes.fromhex(p[3])
        bad += got != want
    print("%s %s" % (r, "ERR" if err else bad))
