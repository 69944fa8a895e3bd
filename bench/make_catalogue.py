#!/usr/bin/env python3
"""Makes a large catalogue from the sections of a real report.

usage: make_catalogue.py REPORT DISKS OUT

The sections of REPORT (each from its "----------disk#N-----------" header to the next) are
repeated in order, each with a new disk number, 1 to DISKS, so OUT holds DISKS sections of
real tree lines, code page 437 and CR LF as the catalogue wrote them.
"""
import re
import sys

HEADER = re.compile(rb"^----------disk#\d+-----------\r\n", re.M)


def main():
    report, disks, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(report, "rb") as f:
        text = f.read()
    starts = [m.start() for m in HEADER.finditer(text)] + [len(text)]
    bodies = [text[a:b].split(b"\r\n", 1)[1] for a, b in zip(starts, starts[1:])]
    if not bodies:
        sys.exit("make_catalogue.py: no section in " + report)
    with open(out, "wb") as f:
        for disk in range(1, disks + 1):
            f.write(b"----------disk#%d-----------\r\n" % disk)
            f.write(bodies[(disk - 1) % len(bodies)])


if __name__ == "__main__":
    main()
