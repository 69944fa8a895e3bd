#!/usr/bin/env python3
"""Makes a large catalogue from the sections of a real report, and its index from the report's.

usage: make_catalogue.py REPORT DISKS OUT [INDEX OUT_INDEX]

The sections of REPORT (each from its "----------disk#N-----------" header to the next) are
repeated in order, each with a new disk number, 1 to DISKS, so OUT holds DISKS sections of
real tree lines, code page 437 and CR LF as the catalogue wrote them. With INDEX, the index the
catalogue wrote beside REPORT, OUT_INDEX gets each repeated section's records, their header
offsets and disk numbers those of OUT, so that OUT_INDEX is the index of OUT.
"""
import re
import sys

HEADER = re.compile(rb"^----------disk#\d+-----------\r\n", re.M)


def index_sections(index):
    """The records of each section of an index, by the report offset of its header."""
    with open(index, "rb") as f:
        lines = f.read().split(b"\n")
    header, sections, current = lines[0], {}, None
    for line in lines[1:]:
        fields = line.split(b"\t")
        if fields[0] == b"S":
            current = sections.setdefault(int(fields[1]), [])
        if current is not None and line:
            current.append(fields)
        if fields[0] == b"Z":
            current = None
    return header, sections


def main():
    report, disks, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(report, "rb") as f:
        text = f.read()
    starts = [m.start() for m in HEADER.finditer(text)] + [len(text)]
    bodies = [text[a:b].split(b"\r\n", 1)[1] for a, b in zip(starts, starts[1:])]
    if not bodies:
        sys.exit("make_catalogue.py: no section in " + report)
    records = None
    if len(sys.argv) > 5:
        index_header, by_offset = index_sections(sys.argv[4])
        records = [by_offset.get(start, []) for start in starts[:-1]]
        index_out = open(sys.argv[5], "wb")
        index_out.write(index_header + b"\n")
    with open(out, "wb") as f:
        for disk in range(1, disks + 1):
            offset = f.tell()
            f.write(b"----------disk#%d-----------\r\n" % disk)
            f.write(bodies[(disk - 1) % len(bodies)])
            if records is None:
                continue
            for fields in records[(disk - 1) % len(bodies)]:
                fields = list(fields)
                if fields[0] == b"S":
                    fields[1], fields[2] = b"%d" % offset, b"%d" % disk
                elif fields[0] == b"Z":
                    fields[1] = b"%d" % offset
                index_out.write(b"\t".join(fields) + b"\n")
    if records is not None:
        index_out.close()


if __name__ == "__main__":
    main()
