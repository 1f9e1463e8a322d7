#!/usr/bin/python3
"""The memo texts every peer generator stores, one deterministic list.

Record layout of every generated table: NAME C(12), NOTES M, EXTRA M.
`memo_texts()` gives, per record, the texts of NOTES and EXTRA ('' = no memo).
Run as a script it writes them as hex, one record a line:
    <rec> <hex of NOTES or -> <hex of EXTRA or ->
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


def names():
    return ["REC%02d" % r for r in range(len(NOTES_LENGTHS))]


if __name__ == "__main__":
    for r, (a, b) in enumerate(memo_texts()):
        sys.stdout.write("%d %s %s\n" % (r, a.hex() or "-", b.hex() or "-"))
