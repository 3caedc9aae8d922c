#!/usr/bin/env python3
"""What a forger does to the mark of a copy opened with `qpdf --qdf` (fix-qdf it afterwards):
moves each 45-degree copy of the mark drawn by a Tm in the stamp's forms and in the pages.

  move_tiles.py jitter IN OUT   each copy moved at random by up to +/-2 pt each way
  move_tiles.py snap IN OUT     each row of copies set back onto an evenly spaced lattice, the
                                lattice's offset on the page zeroed (the mark still shows)
"""
import random
import re
import sys

TM = re.compile(rb"(0\.70\d* 0\.70\d* -0\.70\d* 0\.70\d*) (-?[\d.]+) (-?[\d.]+) Tm")
C = 0.7071067811865476


def jitter(block, rng):
    return TM.sub(lambda m: b"%s %.4f %.4f Tm" % (m.group(1), float(m.group(2)) + rng.uniform(-2, 2),
                                                  float(m.group(3)) + rng.uniform(-2, 2)), block)


def snap(block):
    tiles = [(m, float(m.group(2)), float(m.group(3))) for m in TM.finditer(block)]
    if len(tiles) < 3:
        return block
    # along the baseline u, across it v
    uv = [(C * e + C * f, -C * e + C * f) for _, e, f in tiles]
    order = sorted(range(len(tiles)), key=lambda k: uv[k][1])
    rows, row = [], [order[0]]
    for k in order[1:]:
        (row.append(k) if uv[k][1] - uv[row[-1]][1] < 5 else (rows.append(row), row := [k]))
    rows.append(row)
    steps = sorted(b - a for r in rows for a, b in zip(sorted(uv[k][0] for k in r), sorted(uv[k][0] for k in r)[1:]))
    pitch = steps[len(steps) // 2] if steps else 1.0
    across = sorted(sum(uv[k][1] for k in b) / len(b) - sum(uv[k][1] for k in a) / len(a) for a, b in zip(rows, rows[1:]))
    gap = across[len(across) // 2] if across else 1.0
    new = {}
    for r in rows:
        us = sorted(r, key=lambda k: uv[k][0])
        first = uv[us[0]][0]
        index = [round((uv[k][0] - first) / pitch) for k in us]
        # the row's least-squares origin on the lattice, then moved to the nearest multiple of the pitch
        origin = sum(uv[k][0] - i * pitch for k, i in zip(us, index)) / len(us)
        origin = round(origin / pitch) * pitch
        v = round(sum(uv[k][1] for k in r) / len(r) / gap) * gap
        for k, i in zip(us, index):
            u = origin + i * pitch
            new[k] = (C * u - C * v, C * u + C * v)
    out, last = [], 0
    for k, (m, _, _) in enumerate(tiles):
        out += [block[last:m.start()], b"%s %.4f %.4f Tm" % (m.group(1), *new[k])]
        last = m.end()
    out.append(block[last:])
    return b"".join(out)


def main():
    mode, src, dst = sys.argv[1:4]
    data = open(src, "rb").read()
    rng = random.Random(22)
    # one stream at a time, so that a lattice is fitted to one stamp's copies
    parts = re.split(rb"(\nstream\n.*?\nendstream)", data, flags=re.S)
    for k, part in enumerate(parts):
        if part.startswith(b"\nstream\n") and TM.search(part):
            parts[k] = jitter(part, rng) if mode == "jitter" else snap(part)
    open(dst, "wb").write(b"".join(parts))


main()
