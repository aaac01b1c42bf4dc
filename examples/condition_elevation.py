#!/usr/bin/env python3
"""Conditions the terrain of the catchment so that every cell drains.

The 1 km terrain has depressions: cells lower than all their neighbours, and
flats. Surface water routed over it gathers there and never reaches a river
cell. This fills them, in place, by a priority flood with a small step
(Barnes, Lehman and Mulla 2014, Computers & Geosciences 62, 117-127): from the
catchment's border cells inwards, lowest first, every cell is raised to at
least STEP above the cell it is reached from. Afterwards every catchment
cell but the border cells it starts from has a neighbour at least STEP lower,
so every flow path descends to the border. Only the cells of the zone grid
are conditioned; the heights outside it stay as they are.

STEP is 1 cm, a whole unit of the file's two decimals, so the drop survives
the rounding to the file and the single precision of the model's grids.

usage: condition_elevation.py [elevation.asc zones.asc]
"""
import sys

from route_cantons import fill_depressions, read_grid

STEP = 0.01  # m


def main(elevation_path, zones_path):
    _, zones = read_grid(zones_path)
    _, height = read_grid(elevation_path)
    masked = [[h if z is not None else None for h, z in zip(hrow, zrow)] for hrow, zrow in zip(height, zones)]
    if any(z is not None and h is None for hrow, zrow in zip(height, zones) for h, z in zip(hrow, zrow)):
        sys.exit("zone cells without height: run fill_elevation.py first")
    filled = fill_depressions(masked, STEP)
    with open(elevation_path) as f:
        lines = f.read().split("\n")
    header, rows = lines[:6], [line.split() for line in lines[6:] if line.strip()]
    raised, most = 0, 0.0
    for r, row in enumerate(rows):
        for c in range(len(row)):
            if filled[r][c] is not None and filled[r][c] > height[r][c] + 1e-9:
                row[c] = "%.2f" % filled[r][c]
                raised += 1
                most = max(most, filled[r][c] - height[r][c])
    with open(elevation_path, "w") as f:
        f.write("\n".join(header) + "\n")
        for row in rows:
            f.write(" " + " ".join(row) + "\n")
    print("%d cells raised, by at most %.2f m" % (raised, most))


if __name__ == "__main__":
    main(*(sys.argv[1:3] if len(sys.argv) >= 3 else ("elevation.asc", "zones.asc")))
