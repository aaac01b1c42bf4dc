#!/usr/bin/env python3
"""Derives the example's routing description from the terrain.

The cantons of zones.asc stand in for subbasins. Every cell's flow path follows
the steepest descent (D8, drop over distance) on elevation.asc after its
depressions are filled, until it enters another canton or leaves the terrain;
each canton drains to the destination that most of its cells reach (majority
vote). Everything must reach one outlet: the canton that sends most cells out of
the terrain is the outlet; any other canton whose majority leaves the terrain,
or whose choice would close a loop, takes its next most voted neighbour.

Depressions are filled by a priority flood from the terrain's border, raising
every cell to at least a small step above the cell it is reached from, so every
cell has a lower neighbour and no flow path ends in a pit.

usage: route_cantons.py [zones.asc elevation.asc]   (prints the routing table and
the descriptions of the [routing_model] section; cell areas in km2 from the
cell size)
"""
import heapq
import math
import sys
from collections import Counter, defaultdict

OUT = 0  # destination: off the terrain
STEP = 1e-3  # m, raise of a filled cell above the cell it drains to


def read_grid(path):
    with open(path) as f:
        header = {}
        for _ in range(6):
            key, value = f.readline().split()
            header[key.lower()] = float(value)
        values = [float(v) for line in f for v in line.split()]
    rows, cols = int(header["nrows"]), int(header["ncols"])
    assert len(values) == rows * cols, path
    nodata = header["nodata_value"]
    grid = [[None if values[r * cols + c] == nodata else values[r * cols + c] for c in range(cols)]
            for r in range(rows)]
    return header, grid


NEIGHBOURS = [(dr, dc) for dr in (-1, 0, 1) for dc in (-1, 0, 1) if dr or dc]


def fill_depressions(height, step=STEP):
    rows, cols = len(height), len(height[0])
    inside = lambda r, c: 0 <= r < rows and 0 <= c < cols and height[r][c] is not None
    filled = [[None] * cols for _ in range(rows)]
    queue = []
    for r in range(rows):
        for c in range(cols):
            if inside(r, c) and any(not inside(r + dr, c + dc) for dr, dc in NEIGHBOURS):
                filled[r][c] = height[r][c]
                heapq.heappush(queue, (height[r][c], r, c))
    while queue:
        h, r, c = heapq.heappop(queue)
        for dr, dc in NEIGHBOURS:
            rr, cc = r + dr, c + dc
            if inside(rr, cc) and filled[rr][cc] is None:
                filled[rr][cc] = max(height[rr][cc], h + step)
                heapq.heappush(queue, (filled[rr][cc], rr, cc))
    return filled


def flow_directions(filled):
    """Next cell of each cell, or None where the path leaves the terrain."""
    rows, cols = len(filled), len(filled[0])
    nxt = {}
    for r in range(rows):
        for c in range(cols):
            if filled[r][c] is None:
                continue
            best, target = 0.0, None
            for dr, dc in NEIGHBOURS:
                rr, cc = r + dr, c + dc
                if 0 <= rr < rows and 0 <= cc < cols and filled[rr][cc] is not None:
                    slope = (filled[r][c] - filled[rr][cc]) / math.hypot(dr, dc)
                    if slope > best:
                        best, target = slope, (rr, cc)
            nxt[(r, c)] = target
    return nxt


def votes_per_canton(zones, nxt):
    votes = defaultdict(Counter)
    for (r, c) in nxt:
        own = zones[r][c]
        if own is None:
            continue
        cell = (r, c)
        while True:
            cell = nxt[cell]
            if cell is None:
                votes[int(own)][OUT] += 1
                break
            code = zones[cell[0]][cell[1]]
            if code is not None and code != own:
                votes[int(own)][int(code)] += 1
                break
    return votes


def reaches_outlet(target, code):
    seen = set()
    while code != OUT:
        if code in seen:
            return False
        seen.add(code)
        code = target.get(code)
        if code is None:
            return True  # not yet decided: no loop so far
    return True


def choose_targets(votes):
    outlet = max(votes, key=lambda k: (votes[k][OUT], -k))
    target = {outlet: OUT}
    # Decide the cantons with the clearest majority first, so a weak vote gives way.
    order = sorted((k for k in votes if k != outlet),
                   key=lambda k: -max(n for d, n in votes[k].items() if d != OUT) / sum(votes[k].values())
                   if any(d != OUT for d in votes[k]) else 0)
    for k in order:
        for dest, _ in sorted(votes[k].items(), key=lambda dn: (-dn[1], dn[0])):
            if dest == OUT:
                continue
            target[k] = dest
            if reaches_outlet(target, dest) and dest != k:
                break
            del target[k]
        else:
            raise SystemExit("canton %d reaches no other canton" % k)
    return outlet, target


def main():
    zone_path, height_path = (sys.argv[1:3] if len(sys.argv) >= 3 else ("zones.asc", "elevation.asc"))
    header, zones = read_grid(zone_path)
    _, height = read_grid(height_path)
    cell_km2 = (header["cellsize"] / 1000.0) ** 2
    filled = fill_depressions(height)
    nxt = flow_directions(filled)
    votes = votes_per_canton(zones, nxt)
    outlet, target = choose_targets(votes)

    cells = Counter(int(v) for row in zones for v in row if v is not None)
    area = {k: n * cell_km2 for k, n in cells.items()}
    # mean position (m) and mean height of every canton, for channel length and slope
    sums = defaultdict(lambda: [0.0, 0.0, 0.0, 0])
    for r, row in enumerate(zones):
        for c, code in enumerate(row):
            if code is not None and height[r][c] is not None:
                s = sums[int(code)]
                s[0] += c
                s[1] += r
                s[2] += height[r][c]
                s[3] += 1
    centre = {k: (s[0] / s[3] * header["cellsize"], s[1] / s[3] * header["cellsize"], s[2] / s[3])
              for k, s in sums.items()}

    upstream = defaultdict(list)
    for k, d in target.items():
        if d != OUT:
            upstream[d].append(k)
    total = {}

    def accumulate(k):
        if k not in total:
            total[k] = area[k] + sum(accumulate(u) for u in upstream[k])
        return total[k]

    accumulate(outlet)
    assert abs(total[outlet] - sum(area.values())) < 1e-6, "not everything reaches the outlet"

    print("canton  cells  votes (destination: cells; 0 = off the terrain)  ->  drains to")
    for k in sorted(votes):
        text = ", ".join("%d: %d" % dn for dn in sorted(votes[k].items(), key=lambda dn: (-dn[1], dn[0])))
        print("%6d %6d  %-48s -> %s" % (k, cells[k], text, "outlet" if target[k] == OUT else target[k]))
    print()

    # A subbasin's description comes after those of every subbasin draining into it.
    order = []

    def visit(k):
        for u in sorted(upstream[k]):
            visit(u)
        if upstream[k]:
            order.append(k)

    visit(outlet)
    for k in order:
        print("TG %d (area = %g, factor = 1)" % (k, total[k]))
        for u in sorted(upstream[k]):
            (x0, y0, h0), (x1, y1, h1) = centre[u], centre[k]
            length = max(1000, round(math.hypot(x1 - x0, y1 - y0), -3))
            slope = max(0.0005, round((h0 - h1) / length, 4))
            a = total[u]
            width, depth = (8, 1.0) if a < 400 else (12, 1.5) if a < 1000 else (20, 2) if a < 1800 else (25, 2.5)
            print("   OL %d (kh = 12, kv = 48, bm = %d, bf = 150, depth = %g, nm = 30, nf = 12, slope = %g, "
                  "length = %d, area = %g)" % (u, width, depth, slope, length, a))


if __name__ == "__main__":
    main()
