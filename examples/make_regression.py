#!/usr/bin/env python3
"""Writes the daily elevation regression of a station file (text regression file).

Per day, the law value = a + g z over the station altitudes z: the gradient g is
the lapse rate of the ICAO standard atmosphere (-0.0065 K/m), the level a is
fitted to the day's valid stations by least squares (the mean of value - g z).
The four stations hold two records only, so a gradient fitted to them would
measure the difference of the two records, not of the altitudes.

One section for all altitudes (h1 below, h2 above any terrain), no horizontal
trend (t0 marks it missing).

usage: make_regression.py stations_temperature.txt temperature.reg [nodata bound]
"""
import sys

LAPSE = -0.0065


def main(stations, regression, bound=9999.0):
    with open(stations) as f:
        lines = f.read().split("\n")
    altitudes = [float(v) for v in lines[1].split()[4:]]
    missing = -bound - 1
    with open(regression, "w") as out:
        out.write("jr mo tg hh c1 g1 h1 c2 g2 h2 c3 g3 t0 tx ty\n")
        for line in lines[5:]:
            words = line.split()
            if not words:
                continue
            date, values = words[:4], [float(v) for v in words[4:]]
            valid = [(z, v) for z, v in zip(altitudes, values) if -bound <= v <= bound]
            if valid:
                a = sum(v - LAPSE * z for z, v in valid) / len(valid)
                law = "%.4f %.4f -1000 %.4f %.4f 10000 %.4f %.4f" % (a, LAPSE, a, LAPSE, a, LAPSE)
            else:
                law = "%g 0 -1000 %g 0 10000 %g 0" % (missing, missing, missing)
            out.write("%s %s %g 0 0\n" % (" ".join(date), law, missing))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], *(float(v) for v in sys.argv[3:4]))
