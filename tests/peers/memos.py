#!/usr/bin/python3
"""The memo texts every peer generator stores, one deterministic list.

Record layout of the generated tables: NAME C(12), NOTES M, EXTRA M.
`memo_texts()` gives, per record, the texts of NOTES and EXTRA ('' = no memo).
python3-dbf's kinds fpgp and vfpgp have NAME C(12), NOTES M, OLE G, PIC P
instead; `gp_texts()` gives NOTES, OLE and PIC, and `texts_for(kind)` the
texts of a kind.  Run as a script (`memos.py [kind]`) it writes them as hex,
one record a line:
    <rec> <hex of NOTES or -> <hex of EXTRA or ->     (or of NOTES, OLE, PIC)
so the Perl and C++ generators store exactly the same texts.
"""
import sys

ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,;-"


def filler(n, seed):
    """n bytes of printable text with a CR LF every 64 characters; never 0x1A or NUL."""
    out = bytearray()
    i = 0
    while len(out) < n:
        if i % 66 == 64:
            out += b"\r"
        elif i % 66 == 65:
            out += b"\n"
        else:
            out.append(ALPHABET[(i * 7 + seed * 13) % len(ALPHABET)])
        i += 1
    return bytes(out[:n])


# NOTES lengths, in record order.  The last one ends inside its last block
# for every block size used (64, 100, 128, 256, 512, 1024).
NOTES_LENGTHS = [0, 2, 3, 1, 5, 504, 505, 511, 512, 513, 1500, 0, 4000, 700]
SHORT = {2: b"OK", 3: b"N/A", 1: b"X", 5: b"abcde"}


def memo_texts():
    recs = []
    for r, n in enumerate(NOTES_LENGTHS):
        notes = SHORT.get(n, None) if n in SHORT else filler(n, r)
        # EXTRA: a memo in every third record, of mixed sizes, else empty.
        extra = filler(10 + 97 * r, r + 100) if r % 3 == 0 else b""
        recs.append((notes, extra))
    return recs


def blob(n, seed):
    """n bytes of binary data: every byte value occurs, NUL and 1A included."""
    return bytes((i * 31 + seed * 7 + i // 256) % 256 for i in range(n))


def gp_texts():
    """Per record, the texts of NOTES (as memo_texts), OLE (general: binary
    bytes in every other record) and PIC (picture: binary bytes in two records
    of three).  The last record has neither, so NOTES' 700 characters stay the
    last memo text of the file."""
    recs = []
    last = len(NOTES_LENGTHS) - 1
    for r, (notes, _) in enumerate(memo_texts()):
        ole = blob(30 + 53 * r, r) if r % 2 == 0 and r != last else b""
        pic = blob(7 + 41 * r, r + 50) if r % 3 != 2 and r != last else b""
        recs.append((notes, ole, pic))
    return recs


def texts_for(kind):
    return gp_texts() if kind.endswith("gp") else memo_texts()


def names():
    return ["REC%02d" % r for r in range(len(NOTES_LENGTHS))]


if __name__ == "__main__":
    for r, texts in enumerate(texts_for(sys.argv[1] if len(sys.argv) > 1 else "")):
        sys.stdout.write("%d %s\n" % (r, " ".join(t.hex() or "-" for t in texts)))
