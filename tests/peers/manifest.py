#!/usr/bin/python3
"""manifest.py <peer> <outdir> <kind>: write <outdir>/<kind>.manifest for a generated table.

The manifest lists, per record per memo field, what the peer wrote and read back:

    # peer=<peer> kind=<kind> table=<kind>.dbf memo=<memo file> version=0x.. memo_bytes=<size>
    # block_size=<n> next_free=<n from the memo header>
    rec field pointer raw blocks expect_len read_len check reserved
    0 NOTES - 20202020202020202020 0 0 0 same 0

pointer: the block number in the field (decimal), '-' when the field is blank.
raw: the field's bytes in hex.  blocks: the blocks the memo takes by its length
(text + 1 terminator byte for dBASE III, text + 8 header bytes otherwise), 0 for
no pointer.  expect_len: the length of the text the generator stored.
read_len / check: what the peer's own reader (read_<peer>) gave back, and
'same' or 'DIFF' against the stored text ('ERR' when the read failed).
reserved: the blocks the writer left for the memo, from its first block to the
next memo's first block in the file (the last one: to the end of the file);
0 for no pointer.
Memo fields are those of type M, G or P.
The texts stored are memos.py's, or <kind>.expect (same hex form) when the
generator changed memos after writing them.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, HERE)
import memos  # noqa: E402

READERS = {
    "pydbf": [os.path.join(HERE, "read_pydbf")],
    "perl": [os.path.join(HERE, "read_perl")],
    "xbase64": [os.path.join(HERE, "read_xbase64")],
}


# Memo fields of the tables made here: text, general and picture.
MEMO_TYPES = "MGP"


def table_fields(data):
    """(name, type, offset in record, length) of every field of a dBASE III-form header."""
    header_len = struct.unpack("<H", data[8:10])[0]
    fields, pos, off = [], 32, 1
    while pos + 32 <= header_len and data[pos] != 0x0D:
        d = data[pos:pos + 32]
        name = d[:11].split(b"\0")[0].decode("latin-1")
        fields.append((name, chr(d[11]), off, d[16]))
        off += d[16]
        pos += 32
    return fields


def pointer_of(raw):
    """The block number a memo field holds, or None."""
    if len(raw) == 4:
        n = struct.unpack("<I", raw)[0]
        return n or None
    text = raw.decode("latin-1").strip()
    return int(text) if text else None


def pointers_of(data, header_len, rec_len, count):
    memo_fields = [f for f in table_fields(data) if f[1] in MEMO_TYPES]
    for r in range(count):
        rec = data[header_len + r * rec_len:header_len + (r + 1) * rec_len]
        for (_, _, off, length) in memo_fields:
            p = pointer_of(rec[off:off + length])
            if p is not None:
                yield p


def expected(outdir, kind):
    path = os.path.join(outdir, kind + ".expect")
    if not os.path.exists(path):
        return memos.texts_for(kind)
    recs = []
    for line in open(path):
        recs.append(tuple(b"" if h == "-" else bytes.fromhex(h) for h in line.split()[1:]))
    return recs


def main():
    peer, outdir, kind = sys.argv[1:4]
    table = os.path.join(outdir, kind + ".dbf")
    data = open(table, "rb").read()
    version = data[0]
    count = struct.unpack("<I", data[4:8])[0]
    header_len, rec_len = struct.unpack("<HH", data[8:12])
    memo_name = None
    for ext in (".dbt", ".fpt"):
        if os.path.exists(os.path.join(outdir, kind + ext)):
            memo_name = kind + ext
    memo = open(os.path.join(outdir, memo_name), "rb").read()
    fox = memo_name.endswith(".fpt")
    if fox:
        next_free, block_size = struct.unpack(">I", memo[0:4])[0], struct.unpack(">H", memo[6:8])[0]
    else:
        next_free = struct.unpack("<I", memo[0:4])[0]
        block_size = 512 if version & 0x0F == 3 else struct.unpack("<H", memo[20:22])[0]
    dbase3 = not fox and version & 0x0F == 3

    readback = {}
    out = subprocess.run(READERS[peer] + [table], capture_output=True, check=False).stdout.decode("latin-1")
    for line in out.splitlines():
        p = line.split(" ", 3)
        if len(p) < 4:
            continue
        if p[2] == "ERR":
            readback[(int(p[0]), p[1])] = None
        else:
            readback[(int(p[0]), p[1])] = b"" if p[3] == "-" else bytes.fromhex(p[3])

    texts = expected(outdir, kind)
    memo_fields = [f for f in table_fields(data) if f[1] in MEMO_TYPES]
    file_blocks = (len(memo) + block_size - 1) // block_size
    starts = sorted(set(pointers_of(data, header_len, rec_len, count)))

    def reserved(p):
        later = [b for b in starts if b > p]
        return (later[0] if later else file_blocks) - p

    lines = ["# peer=%s kind=%s table=%s memo=%s version=0x%02x memo_bytes=%d" %
             (peer, kind, kind + ".dbf", memo_name, version, len(memo)),
             "# block_size=%d next_free=%d" % (block_size, next_free),
             "rec field pointer raw blocks expect_len read_len check reserved"]
    for r in range(count):
        rec = data[header_len + r * rec_len:header_len + (r + 1) * rec_len]
        for i, (name, _, off, length) in enumerate(memo_fields):
            raw = rec[off:off + length]
            p = pointer_of(raw)
            pointer = "-" if p is None else str(p)
            want = texts[r][i]
            blocks = 0
            if pointer != "-":
                extra = 1 if dbase3 else 8
                blocks = (len(want) + extra + block_size - 1) // block_size
            got = readback.get((r, name))
            if got is None:
                read_len, check = "-", "ERR"
            else:
                read_len, check = str(len(got)), "same" if got == want else "DIFF"
            res = reserved(int(pointer)) if pointer != "-" else 0
            lines.append("%d %s %s %s %d %d %s %s %d" % (r, name, pointer, raw.hex(), blocks, len(want), read_len, check, res))
    open(os.path.join(outdir, kind + ".manifest"), "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
