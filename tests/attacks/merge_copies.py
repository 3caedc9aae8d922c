#!/usr/bin/env python3
"""What a forger holding several copies of one book does to find and spoil what tells them apart:
opens each with `qpdf --qdf --object-streams=disable` (fix-qdf the result afterwards), compares
them line by line, and where the same line holds other numbers in different copies writes

  average  IN1 IN2 [IN3] OUT   their mean
  minority IN1 IN2 IN3 OUT     the one number that differs from the other two (else the common one)
  either   IN1 IN2 OUT         one copy's or the other's, at random for each line
  away     IN1 IN2 OUT         the first copy's, moved as far again from the second's (a position
                               neither copy has: what framing a third buyer would have to guess)

Everything else (names, strings, lines that differ in shape, all outside the content of
pages and forms) is the first copy's.
"""
import difflib
import random
import re
import sys

TOKEN = re.compile(rb"-?(?:\d+\.?\d*|\.\d+)(?![\w.])|\S+|\s+")
NUMBER = re.compile(rb"-?(?:\d+\.?\d*|\.\d+)$")


def number(text):
    return b"%s" % (b"%.4f" % text).rstrip(b"0").rstrip(b".") if text != int(text) else b"%d" % int(text)


def merge_line(mode, lines, rng):
    tokens = [TOKEN.findall(line) for line in lines]
    if any(len(t) != len(tokens[0]) for t in tokens):
        return lines[0]
    choice = rng.randrange(len(lines))
    out = []
    for column in zip(*tokens):
        if len(set(column)) == 1 or not all(NUMBER.match(t) for t in column):
            out.append(column[0])
            continue
        values = [float(t) for t in column]
        if mode == "average":
            out.append(number(sum(values) / len(values)))
        elif mode == "minority":
            odd = [t for t in column if column.count(t) == 1]
            out.append(odd[0] if len(odd) == 1 and len(column) == 3 else column[0])
        elif mode == "either":
            out.append(column[choice])
        else:  # away
            out.append(number(2 * values[0] - values[1]))
    return b"".join(out)


def main():
    mode, inputs, dst = sys.argv[1], sys.argv[2:-1], sys.argv[-1]
    rng = random.Random(22)
    files = [open(p, "rb").read().split(b"\n") for p in inputs]
    first = files[0]
    # each other copy's lines aligned to the first copy's
    aligned = []
    for other in files[1:]:
        at = list(range(len(first)))
        match = [None] * len(first)
        for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, first, other, autojunk=False).get_opcodes():
            if tag == "equal" or (tag == "replace" and i2 - i1 == j2 - j1):
                for k in range(i2 - i1):
                    match[i1 + k] = other[j1 + k]
        aligned.append(match)
    out, in_stream = [], False
    for k, line in enumerate(first):
        others = [a[k] for a in aligned]
        # only what a page or a form draws: the file's structure (object numbers) is left as it is
        in_stream = (in_stream or line == b"stream") and line != b"endstream"
        out.append(line if not in_stream or any(o is None for o in others) or all(o == line for o in others)
                   else merge_line(mode, [line] + others, rng))
    open(dst, "wb").write(b"\n".join(out))


main()
