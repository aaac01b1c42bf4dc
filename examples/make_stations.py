#!/usr/bin/env python3
"""Writes the example's station files from the daily NOAA records (weather.csv of
vega-datasets 3.2.1, columns location,date,precipitation,temp_max,temp_min,wind).

The records hold two stations; each is laid on two positions of the example grid,
one inside the country and one at a second position (see README.md).

usage: make_stations.py weather.csv   (writes into the current directory)
"""
import csv
import sys

# (series, name in the file, x, y, altitude in m)
STATIONS = [
    ("Seattle", "Seattle", 281500, 5531500, 407),
    ("New York", "NewYork", 306500, 5502500, 314),
    ("Seattle", "Seattle_north", 287500, 5562500, 538),
    ("New York", "NewYork_south", 318500, 5476500, 150),
]

VARIABLES = [
    ("stations_temperature.txt",
     "daily mean air temperature in deg C (mean of the daily maximum and minimum)",
     lambda r: "%.2f" % ((float(r["temp_max"]) + float(r["temp_min"])) / 2)),
    ("stations_temperature_night.txt",
     "night air temperature in deg C (the daily minimum)",
     lambda r: r["temp_min"]),
    ("stations_precipitation.txt", "daily precipitation in mm",
     lambda r: r["precipitation"]),
    ("stations_wind_speed.txt", "daily mean wind speed in m/s",
     lambda r: r["wind"]),
]


def main():
    series = {}
    with open(sys.argv[1], newline="") as f:
        for row in csv.DictReader(f):
            series.setdefault(row["location"], []).append(row)
    days = [r["date"] for r in series["Seattle"]]
    assert days == [r["date"] for r in series["New York"]]
    for file_name, title, value in VARIABLES:
        with open(file_name, "w") as out:
            out.write(title + " of the stations Seattle and New York (NOAA Climate Data Online),"
                      " each laid on two positions of the example grid\n")
            for column in (4, 2, 3, 1):
                out.write("YY MM DD HH " + " ".join(str(s[column]) for s in STATIONS) + "\n")
            for i, day in enumerate(days):
                y, m, d = (int(p) for p in day.split("-"))
                values = " ".join(value(series[s[0]][i]) for s in STATIONS)
                out.write("%d %d %d 24 %s\n" % (y, m, d, values))


if __name__ == "__main__":
    main()
