#!/usr/bin/env python3
"""Gives every zone cell without a height the mean height of its neighbours.

The terrain and the cantons come from two sources whose masks differ along
the border: 50 canton cells have no height. The model reads the elevation
model as it is, and a catchment cell without height would enter the
elevation regression and the soil's heads at -9999 m; this fills them once,
in place, from their eight neighbours (cells filled earlier count, row by
row, north first), repeated until every zone cell has a height.

usage: fill_elevation.py elevation.asc zones.asc
"""
import sys


def read(path):
    with open(path) as f:
        lines = f.read().split("\n")
    header = lines[:6]
    values = [line.split() for line in lines[6:] if line.strip()]
    return header, values


def main(elevation_path, zones_path):
    header, height = read(elevation_path)
    _, zones = read(zones_path)
    nodata = header[5].split()[1]
    rows, cols = len(height), len(height[0])
    missing = [(r, c) for r in range(rows) for c in range(cols)
               if float(zones[r][c]) != float(nodata) and float(height[r][c]) == float(nodata)]
    while missing:
        left = []
        for r, c in missing:
            near = [float(height[rr][cc]) for rr in range(max(r - 1, 0), min(r + 2, rows))
                    for cc in range(max(c - 1, 0), min(c + 2, cols))
                    if (rr, cc) != (r, c) and float(height[rr][cc]) != float(nodata)]
            if near:
                height[r][c] = "%.2f" % (sum(near) / len(near))
            else:
                left.append((r, c))
        if len(left) == len(missing):
            sys.exit("cells without any neighbour height: %d" % len(left))
        missing = left
    with open(elevation_path, "w") as f:
        f.write("\n".join(header) + "\n")
        for row in height:
            f.write(" " + " ".join(row) + "\n")


if __name__ == "__main__":
    main(*(sys.argv[1:3] if len(sys.argv) >= 3 else ("elevation.asc", "zones.asc")))
