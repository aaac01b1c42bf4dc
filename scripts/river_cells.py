#!/usr/bin/env python3
"""River cells and flow times of a catchment from its terrain.

Reads an elevation grid and a zone grid (ESRI ASCII, same geometry) and
writes, next to them:
  river_depth.asc, river_width.asc  river cells: depth and width (m) where the
                                    D8 flow accumulation reaches the
                                    threshold or where the D8 path leaves
                                    the cell's zone, 0 on other catchment
                                    cells
  river_links.asc                   0 on every catchment cell (no links)
  flow_times.asc                    flow time (s) of each cell along its D8
                                    path to where the path leaves the cell's
                                    zone, at a fixed velocity

The cells where a D8 path leaves its zone (into another zone, off the
catchment, or at a pit) are river cells too: they are the zone's outlets,
and surface water that reaches one leaves the zone there; without them water
on a slope toward a zone border would have nowhere to go.

A catchment cell without elevation (a hole in the elevation grid) is a river
cell with flow time 0: the model sees it as a pit far below its neighbours,
so the water they send into it reaches the river network there.

D8: every catchment cell drains to the lowest of its eight neighbours
inside the catchment when that lies below it (drop over distance, diagonals
at sqrt(2) cell sizes; ties keep the first in the order N, NE, E, SE, S, SW,
W, NW); a cell without a lower neighbour is a pit. The accumulation of a
cell is the number of catchment cells whose path passes through it, the cell
itself included.

Usage: river_cells.py elevation.asc zones.asc [threshold cells] [depth m]
       [width m] [velocity m/s]
Defaults: 20 cells, 1 m, 5 m, 1 m/s (the example's values).
"""
import math
import os
import sys

OFFSETS = [(-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1)]


def read_grid(path):
    header = {}
    values = []
    with open(path) as f:
        tokens = f.read().split()
    i = 0
    while i < len(tokens) and not _is_number(tokens[i]):
        header[tokens[i].lower()] = float(tokens[i + 1])
        i += 2
    values = [float(t) for t in tokens[i:]]
    rows, cols = int(header["nrows"]), int(header["ncols"])
    if len(values) < rows * cols:
        sys.exit(f"{path}: {len(values)} values for {rows} x {cols} cells")
    grid = [values[r * cols:(r + 1) * cols] for r in range(rows)]
    return header, grid


def _is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def write_grid(path, header, grid, fmt):
    with open(path, "w") as f:
        for key in ("ncols", "nrows"):
            f.write(f"{key:<13}{int(header[key])}\n")
        for key in ("xllcorner", "yllcorner", "cellsize"):
            f.write(f"{key:<13}{header[key]:.6f}\n")
        f.write(f"{'NODATA_value':<13}{int(header['nodata_value'])}\n")
        for row in grid:
            f.write(" ".join(fmt(v) for v in row) + "\n")


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    threshold = int(argv[3]) if len(argv) > 3 else 20
    depth = float(argv[4]) if len(argv) > 4 else 1.0
    width = float(argv[5]) if len(argv) > 5 else 5.0
    velocity = float(argv[6]) if len(argv) > 6 else 1.0
    head, z = read_grid(argv[1])
    zhead, zone = read_grid(argv[2])
    rows, cols = len(zone), len(zone[0])
    nodata = zhead["nodata_value"]
    a = zhead["cellsize"]
    catchment = [[zone[r][c] != nodata for c in range(cols)] for r in range(rows)]
    inside = [[catchment[r][c] and z[r][c] != head["nodata_value"] for c in range(cols)] for r in range(rows)]
    hole = lambda r, c: catchment[r][c] and not inside[r][c]

    down = [[None] * cols for _ in range(rows)]
    for r in range(rows):
        for c in range(cols):
            if not inside[r][c]:
                continue
            best, steepest = None, 0.0
            for dr, dc in OFFSETS:
                rr, cc = r + dr, c + dc
                if 0 <= rr < rows and 0 <= cc < cols and inside[rr][cc]:
                    slope = (z[r][c] - z[rr][cc]) / (a * math.hypot(dr, dc))
                    if slope > steepest:
                        best, steepest = (rr, cc), slope
            down[r][c] = best

    accumulation = [[0] * cols for _ in range(rows)]
    cells = sorted(((z[r][c], r, c) for r in range(rows) for c in range(cols) if inside[r][c]), reverse=True)
    for _, r, c in cells:
        accumulation[r][c] += 1
        if down[r][c]:
            rr, cc = down[r][c]
            accumulation[rr][cc] += accumulation[r][c]

    flow_time = [[0.0] * cols for _ in range(rows)]
    for r in range(rows):
        for c in range(cols):
            if not inside[r][c]:
                continue
            length, rr, cc = 0.0, r, c
            while down[rr][cc] and zone[down[rr][cc][0]][down[rr][cc][1]] == zone[r][c]:
                nr, nc = down[rr][cc]
                length += a * math.hypot(nr - rr, nc - cc)
                rr, cc = nr, nc
            flow_time[r][c] = length / velocity

    def on_catchment(value_of):
        return [[value_of(r, c) if catchment[r][c] else nodata for c in range(cols)] for r in range(rows)]

    def outlet(r, c):
        d = down[r][c]
        return inside[r][c] and (d is None or zone[d[0]][d[1]] != zone[r][c])

    river = lambda r, c: hole(r, c) or accumulation[r][c] >= threshold or outlet(r, c)
    out = os.path.dirname(os.path.abspath(argv[2]))
    number = lambda v: f"{v:g}"
    write_grid(os.path.join(out, "river_depth.asc"), zhead, on_catchment(lambda r, c: depth if river(r, c) else 0), number)
    write_grid(os.path.join(out, "river_width.asc"), zhead, on_catchment(lambda r, c: width if river(r, c) else 0), number)
    write_grid(os.path.join(out, "river_links.asc"), zhead, on_catchment(lambda r, c: 0), number)
    write_grid(os.path.join(out, "flow_times.asc"), zhead, on_catchment(lambda r, c: round(flow_time[r][c])), number)
    count = sum(1 for r in range(rows) for c in range(cols) if catchment[r][c] and river(r, c))
    holes = sum(1 for r in range(rows) for c in range(cols) if hole(r, c))
    print(f"{count} river cells of {len(cells) + holes} catchment cells (accumulation >= {threshold}, "
          f"{holes} without elevation)")


if __name__ == "__main__":
    main(sys.argv)
