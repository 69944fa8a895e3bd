#!/usr/bin/env python3
"""Prints the table of bench/run from the hyperfine exports and checks the goals.

usage: table.py OUT_DIR RESULTS
"""
import json
import os
import sys

HOST_PEERS = ["tree -U", "tree", "find"]
GOAL_TREE_U = 0.9
GOAL_FIND = 1.3
GOAL_MDIR = 0.5
GOAL_LINEAR = 12.0
GOAL_PEAK_SPREAD = 0.10
GOAL_PEAK_KIB = 8 * 1024


def medians(path):
    with open(path) as f:
        return [r["median"] for r in json.load(f)["results"]]


def main():
    out_dir, results_path = sys.argv[1], sys.argv[2]
    rows = []
    with open(results_path) as f:
        for line in f:
            size, entries, lines_host, peak_host, lines16, peak16, lines32, peak32 = line.split()
            host = medians(os.path.join(out_dir, size, "host.json"))
            fat16 = medians(os.path.join(out_dir, size, "fat16.json"))
            fat32 = medians(os.path.join(out_dir, size, "fat32.json"))
            rows.append({
                "size": size, "entries": int(entries),
                "program": host[0], "peers": host[1:],
                "fat16": fat16, "fat32": fat32,
                "lines": (int(lines_host), int(lines16), int(lines32)),
                "peak": (int(peak_host), int(peak16), int(peak32)),
            })

    print()
    print("median time ratio program/peer (lower is better), program median in ms, peak RSS in KiB")
    print()
    header = (f"{'size':>5} {'entries':>7} {'prog ms':>8} | {'/tree -U':>8} {'/tree':>7} {'/find':>7}"
              f" | {'fat16 ms':>8} {'/mdir':>6} | {'fat32 ms':>8} {'/mdir':>6} | {'peak host':>9}"
              f" {'fat16':>6} {'fat32':>6}")
    print(header)
    print("-" * len(header))
    for r in rows:
        ratios = [r["program"] / p for p in r["peers"]]
        f16 = r["fat16"][0] / r["fat16"][1]
        f32 = r["fat32"][0] / r["fat32"][1]
        print(f"{r['size']:>5} {r['entries']:>7} {r['program'] * 1000:8.1f} |"
              f" {ratios[0]:8.2f} {ratios[1]:7.2f} {ratios[2]:7.2f} |"
              f" {r['fat16'][0] * 1000:8.1f} {f16:6.2f} | {r['fat32'][0] * 1000:8.1f} {f32:6.2f} |"
              f" {r['peak'][0]:9d} {r['peak'][1]:6d} {r['peak'][2]:6d}")
    print()
    print("peer medians in ms (tree -U, tree, find, mdir fat16, mdir fat32); report lines (host, fat16, fat32)")
    for r in rows:
        peers = [p * 1000 for p in r["peers"]] + [r["fat16"][1] * 1000, r["fat32"][1] * 1000]
        print(f"{r['size']:>5} " + " ".join(f"{p:7.1f}" for p in peers) +
              "   lines " + " ".join(str(n) for n in r["lines"]))

    print()
    failures = []

    def check(ok, text):
        print(("ok    " if ok else "SHORT ") + text)
        if not ok:
            failures.append(text)

    for r in rows:
        check(r["program"] <= GOAL_TREE_U * r["peers"][0],
              f"{r['size']}: program/tree -U {r['program'] / r['peers'][0]:.2f} <= {GOAL_TREE_U}")
        check(r["program"] <= GOAL_FIND * r["peers"][2],
              f"{r['size']}: program/find {r['program'] / r['peers'][2]:.2f} <= {GOAL_FIND}")
        for kind in ("fat16", "fat32"):
            ratio = r[kind][0] / r[kind][1]
            check(ratio <= GOAL_MDIR, f"{r['size']}: {kind} program/mdir {ratio:.2f} <= {GOAL_MDIR}")
    by_size = {r["size"]: r for r in rows}
    if "10k" in by_size and "100k" in by_size:
        growth = by_size["100k"]["program"] / by_size["10k"]["program"]
        check(growth <= GOAL_LINEAR, f"linear: 100k/10k time {growth:.1f}x <= {GOAL_LINEAR:.0f}x")
    if "1k" in by_size and "100k" in by_size:
        small, large = by_size["1k"]["peak"], by_size["100k"]["peak"]
        for i, kind in enumerate(("host", "fat16", "fat32")):
            spread = large[i] / small[i] - 1
            check(spread <= GOAL_PEAK_SPREAD and large[i] < GOAL_PEAK_KIB,
                  f"memory {kind}: 100k peak {large[i]} KiB is {spread * 100:+.1f}% of 1k's "
                  f"{small[i]} KiB (<= +10%, < 8 MiB)")
    print()
    print("all goals met" if not failures else f"{len(failures)} goal(s) not met")


if __name__ == "__main__":
    main()
