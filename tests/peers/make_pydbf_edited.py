#!/usr/bin/python3
"""Make a table with memos with python3-dbf, then edit some of its memos:
make_pydbf_edited.py <outdir> <kind>, kinds db3 and fp64 (as make_pydbf.py).

python3-dbf appends every memo it writes and leaves the old text where it
was, so the memo file keeps the old versions, which no pointer names.
Writes <outdir>/<kind>.dbf, its memo file, and <kind>.texts: every memo text
as python3-dbf reads it back, before the edits, after each edit (the edited
memo) and after them all, one a line:
    before|edit|after <rec> <FIELD> <hex, or - when empty>
"""
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbf  # noqa: E402
import memos  # noqa: E402

KINDS = {"db3": ("db3", 512), "fp64": ("fp", 64)}

# (record, field, new text): longer, shorter and equal lengths, twice for one memo.
EDITS = [
    (1, "notes", memos.filler(40, 201)),
    (4, "notes", b"five!"),
    (8, "notes", memos.filler(900, 202)),
    (10, "notes", memos.filler(30, 203)),
    (3, "extra", memos.filler(301, 204)),
    (1, "notes", memos.filler(1200, 205)),
]


def text(table, stage, r, f, out):
    value = table[r][f] or ""
    data = value.encode("latin-1") if isinstance(value, str) else bytes(value)
    out.write("%s %d %s %s\n" % (stage, r, f.upper(), data.hex() or "-"))


def texts(table, stage, out):
    for r in range(len(table)):
        for f in ("notes", "extra"):
            text(table, stage, r, f, out)


def main():
    outdir, kind = sys.argv[1], sys.argv[2]
    if kind not in KINDS:
        sys.exit("make_pydbf_edited: unknown kind %s (one of %s)" % (kind, " ".join(KINDS)))
    dbf_type, size = KINDS[kind]
    path = os.path.join(outdir, kind + ".dbf")
    table = dbf.Table(path, "NAME C(12); NOTES M; EXTRA M", dbf_type=dbf_type, memo_size=size, codepage="cp437")
    table.open(mode=dbf.READ_WRITE)
    for name, (notes, extra) in zip(memos.names(), memos.memo_texts()):
        table.append((name, notes.decode("latin-1"), extra.decode("latin-1")))
    table.close()
    with open(os.path.join(outdir, kind + ".texts"), "w") as out:
        table.open(mode=dbf.READ_ONLY)
        texts(table, "before", out)
        table.close()
        table.open(mode=dbf.READ_WRITE)
        for rec, field, new in EDITS:
            with table[rec] as r:
                setattr(r, field, new.decode("latin-1"))
            text(table, "edit", rec, field, out)
        table.close()
        table.open(mode=dbf.READ_ONLY)
        texts(table, "after", out)
        table.close()


if __name__ == "__main__":
    main()
