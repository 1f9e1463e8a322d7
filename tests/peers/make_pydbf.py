#!/usr/bin/python3
"""Make a table with memos with python3-dbf: make_pydbf.py <outdir> <kind>.

Kinds: db3 (dBASE III .dbt), fp64 fp100 fp128 fp512 fp1024 (FoxPro .fpt with
that block size), vfp vfp128 vfp512 vfp1024 (version byte 0x30, .fpt with block
size 64 or the one named, 4-byte binary memo fields); fpgp and vfpgp (FoxPro
and version byte 0x30, block size 64) with a general (G) and a picture (P)
field holding binary bytes in place of EXTRA.
Writes <outdir>/<kind>.dbf and its memo file, nothing else.
"""
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbf  # noqa: E402
import memos  # noqa: E402

KINDS = {
    "db3": ("db3", 512),
    "fp64": ("fp", 64),
    "fp100": ("fp", 100),
    "fp128": ("fp", 128),
    "fp512": ("fp", 512),
    "fp1024": ("fp", 1024),
    "vfp": ("vfp", 64),
    "vfp128": ("vfp", 128),
    "vfp512": ("vfp", 512),
    "vfp1024": ("vfp", 1024),
    "fpgp": ("fp", 64),
    "vfpgp": ("vfp", 64),
}


def main():
    outdir, kind = sys.argv[1], sys.argv[2]
    if kind not in KINDS:
        sys.exit("make_pydbf: unknown kind %s (one of %s)" % (kind, " ".join(KINDS)))
    dbf_type, size = KINDS[kind]
    path = os.path.join(outdir, kind + ".dbf")
    gp = kind.endswith("gp")
    specs = "NAME C(12); NOTES M; OLE G; PIC P" if gp else "NAME C(12); NOTES M; EXTRA M"
    if dbf_type == "vfp":
        # Visual FoxPro memo fields hold binary pointers; store text, not bytes.
        specs = "NAME C(12); NOTES M binary; OLE G; PIC P" if gp else "NAME C(12); NOTES M binary; EXTRA M binary"
    table = dbf.Table(path, specs, dbf_type=dbf_type, memo_size=size, codepage="cp437")
    table.open(mode=dbf.READ_WRITE)
    for name, texts in zip(memos.names(), memos.texts_for(kind)):
        notes, rest = texts[0], texts[1:]
        if dbf_type != "vfp":
            notes = notes.decode("latin-1")
        if not gp:
            rest = tuple(t if dbf_type == "vfp" else t.decode("latin-1") for t in rest)
        table.append((name, notes) + rest)
    table.close()


if __name__ == "__main__":
    main()
