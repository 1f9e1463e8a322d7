#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz target into fuzz/corpus/.

Each seed is: switches |KV| table bytes |KV| memo bytes |KV| standard input.
The tables and memo files are small ones of each kind the checker reads, with
a few of the damages it reports, so that the fuzzer starts from inputs that
reach every pass.  Only the standard library is used.
"""
import os
import struct

MARK = b"|KV|"
HERE = os.path.dirname(os.path.abspath(__file__))


def dbf3(version, fields, rows):
    """A dBASE III-form table; rows are lists of field texts."""
    reclen = 1 + sum(f[2] for f in fields)
    hdrlen = 32 + 32 * len(fields) + 1
    out = struct.pack("<BBBBIHH", version, 90, 8, 6, len(rows), hdrlen, reclen) + b"\0" * 20
    for name, typ, length in fields:
        out += name.encode().ljust(11, b"\0") + typ.encode() + b"\0" * 4 + bytes([length, 0]) + b"\0" * 14
    out += b"\r"
    for row in rows:
        rec = b" " + b"".join(v.encode().ljust(f[2])[: f[2]] for v, f in zip(row, fields))
        out += rec
    return out + b"\x1a"


def dbf2(fields, rows):
    """A dBASE II-form table (header always 521 bytes)."""
    reclen = 1 + sum(f[2] for f in fields)
    out = struct.pack("<BHBBBH", 2, len(rows), 8, 6, 90, reclen)
    for name, typ, length in fields:
        out += name.encode().ljust(11, b"\0") + typ.encode() + bytes([length]) + b"\0\0" + b"\0"
    out += b"\r"
    out = out.ljust(521, b"\0")
    for row in rows:
        out += b" " + b"".join(v.encode().ljust(f[2])[: f[2]] for v, f in zip(row, fields))
    return out + b"\x1a"


def ptr(n):
    return "%10d" % n


def dbf30(rows, after=b""):
    """A table of the later FoxPro form (version byte 0x30): K C(3), a memo field of
    width 4 holding binary block numbers and one of width 10 holding text, then
    263 bytes after the terminator (the given ones, zero-padded)."""
    fields = [("K", "C", 3), ("MEMO", "M", 4), ("TEXT", "M", 10)]
    reclen = 1 + 3 + 4 + 10
    hdrlen = 32 + 32 * len(fields) + 1 + 263
    out = struct.pack("<BBBBIHH", 0x30, 90, 8, 6, len(rows), hdrlen, reclen) + b"\0" * 20
    for name, typ, length in fields:
        out += name.encode().ljust(11, b"\0") + typ.encode() + b"\0" * 4 + bytes([length, 0]) + b"\0" * 14
    out += b"\r" + after.ljust(263, b"\0")
    for key, block, text in rows:
        out += b" " + key.encode().ljust(3) + struct.pack("<i", block) + text.encode().ljust(10)
    return out


def dbt3():
    """dBASE III memo file: block 1 and 2 hold memos, block 3 a memo of two blocks,
    block 5 a text without terminator running to the end."""
    b = 512
    blocks = [struct.pack("<I", 6).ljust(b, b"\0")]
    blocks.append(b"First memo text.\x1a\x1a".ljust(b, b" "))
    blocks.append(b"Second.\x1a\x1a".ljust(b, b" "))
    long = (b"long memo " * 60)[:700] + b"\x1a\x1a"
    blocks.append(long[:b])
    blocks.append(long[b:].ljust(b, b" "))
    blocks.append(b"no end here ".ljust(b, b"."))
    return b"".join(blocks)


def dbt4(block=512):
    """dBASE IV memo file with the free chain 3 -> 5 -> 7 (the block limit)."""
    def memo(text):
        t = text.encode()
        return (b"\xff\xff\x08\x00" + struct.pack("<I", len(t) + 8) + t).ljust(block, b"\0")
    def free(nxt, count=1):
        return (struct.pack("<II", nxt, count)).ljust(block, b"\0")
    hdr = struct.pack("<I", 3).ljust(20, b"\0") + struct.pack("<I", block)
    blocks = [hdr.ljust(block, b"\0"), memo("alpha"), memo("beta " * 30), free(5), memo("gamma"), free(7),
              memo("delta")]
    return b"".join(blocks)


def fpt(block=64):
    """FoxPro memo file, block size 64 (header 512 bytes = 8 blocks)."""
    def memo(text, typ=1):
        t = text.encode()
        data = struct.pack(">II", typ, len(t)) + t
        return data.ljust(-(-len(data) // block) * block, b"\0")
    body = memo("fox one") + memo("fox two " * 20) + memo("picture", typ=0) + memo("fox four")
    nblocks = 8 + len(body) // block
    hdr = struct.pack(">II", nblocks, block)
    return hdr.ljust(512, b"\0") + body


def fpt_nested(block=64):
    """FoxPro memo file, block size 64: block 8 a memo of three blocks whose text
    holds memo headers at blocks 9 and 10 (memos inside it), block 11 a memo of one
    block, block 12 another."""
    def head(length, typ=1):
        return struct.pack(">II", typ, length)
    outer = (head(150) + b"o" * 56 + head(40) + b"i" * 56 + head(20) + b"j" * 56).ljust(3 * block, b"\0")
    body = outer + (head(9) + b"eleventh.").ljust(block, b"\0") + (head(7) + b"twelfth").ljust(block, b"\0")
    hdr = struct.pack(">II", 8 + len(body) // block, block)
    return hdr.ljust(512, b"\0") + body


def seed(name, switches, table, memo=None, stdin=b""):
    data = switches.encode() + MARK + table
    if memo is not None:
        data += MARK + memo + MARK + stdin
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
    f3 = [("NAME", "C", 8), ("NOTES", "M", 10), ("MORE", "M", 10)]
    rows3 = [["one", ptr(1), ptr(2)], ["two", ptr(3), ""], ["three", ptr(40), "7X"], ["four", ptr(5), ptr(1)],
             ["five", ptr(-3), ptr(4)]]
    t3 = dbf3(0x83, f3, rows3)
    m3 = dbt3()
    seed("d3_plain", "", t3, m3)
    seed("d3_x_o_i", "/X /O /I", t3, m3)
    seed("d3_b_answer", "/B", t3, m3, b"100\n20\n")
    seed("d3_s_l_j", "/S /L4 /J2", t3, m3)
    seed("d3_r256_4", "/R256 /4 /X", t3, m3)

    f4 = [("ID", "N", 4), ("TEXT", "M", 10)]
    rows4 = [["1", ptr(1)], ["2", ptr(2)], ["3", ptr(3)], ["4", ptr(4)], ["5", ptr(6)], ["6", ptr(4)]]
    t4 = dbf3(0x8B, f4, rows4)
    m4 = dbt4()
    seed("d4_plain", "", t4, m4)
    seed("d4_f_x", "/F /X", t4, m4)
    seed("d4_t_l6", "/T /L6", t4, m4, b"5\n")
    seed("d4_loop", "/O", t4, m4[:512 * 5] + struct.pack("<II", 3, 1).ljust(512, b"\0") + m4[512 * 6:])

    ff = [("K", "C", 3), ("MEMO", "M", 10), ("PIC", "M", 10)]
    rowsf = [["a", ptr(8), ptr(11)], ["b", ptr(9), ""], ["c", ptr(15), ptr(9)]]
    tf = dbf3(0xF5, ff, rowsf)
    seed("fox_plain", "/I", tf, fpt())
    seed("fox_b_o", "/B /O /X", tf, fpt(), b"30\n")
    seed("fox_forced_7", "/7 /R64", dbf3(0x03, ff, rowsf), fpt())

    # Binary pointers: 0 and a block beyond the file, the text field with letters.
    rows30 = [("a", 8, ptr(11)), ("b", 0, ""), ("c", 99, "      12AB"), ("d", 10, ptr(9))]
    seed("vfp_plain", "/I", dbf30(rows30, b"..\\data\\sales.dbc"), fpt())
    seed("vfp_f_7_x", "/F /7 /X", dbf30(rows30), fpt())
    seed("vfp_forced_4", "/4 /B", dbf30(rows30), m4, b"7\n")

    t2 = dbf2([("NAME", "C", 6), ("NOTE", "M", 10)], [["x", ptr(1)], ["y", ptr(2)], ["z", ptr(9)]])
    seed("d2_plain", "/3", t2, m3)
    seed("no_memo_file", "/F", t3)
    seed("no_memo_field", "", dbf3(0x83, [("A", "C", 4)], [["abcd"]]), m3)

    # With a failing call of the file-slot seam (!k) on the way.
    seed("fault_d4_f_x", "/F /X !40", t4, m4)
    seed("fault_d3_b", "/B !33", t3, m3, b"100\n20\n")
    seed("fault_fox_o", "/O !61", tf, fpt())

    # The long options: JSON lines, no progress lines, status 1 on findings.
    seed("json_d3_b_quiet", "/B --json --quiet", t3, m3, b"100\nxx\n")
    seed("json_d4_t_exit", "/T /L6 --json --exit-code", t4, m4, b"5\n")
    seed("json_fox_fault", "/O --json --quiet !61", tf, fpt())
    seed("quiet_vfp_f_exit", "/F /7 /X --quiet --exit-code", dbf30(rows30), fpt())

    # The block order judged in the record scan (quiet, no repair, no /O): block
    # numbers that ascend, with memos inside others (Overlap and its overrun line)
    # and one twice (Dup); then a number that goes back, after which the work
    # records are made.
    up = [("a", 8, ""), ("b", 9, ""), ("c", 10, ""), ("d", 11, ""), ("e", 11, ""), ("f", 12, ptr(12))]
    seed("quiet_x_ascending", "/X --quiet", dbf30(up), fpt_nested())
    back = up[:3] + [("g", 9, ""), ("h", 8, "")] + up[3:]
    seed("quiet_x_goes_back", "/x --quiet --exit-code", dbf30(back), fpt_nested())
    seed("quiet_x_json", "/X /I --quiet --json", dbf30(back), fpt_nested())

    sample = os.path.join(HERE, "..", "examples")
    if os.path.exists(os.path.join(sample, "SAMPLE.DBF")):
        t = open(os.path.join(sample, "SAMPLE.DBF"), "rb").read()
        m = open(os.path.join(sample, "SAMPLE.DBT"), "rb").read()
        seed("sample_x", "/X /I", t, m)


if __name__ == "__main__":
    main()
