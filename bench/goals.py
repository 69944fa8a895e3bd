#!/usr/bin/env python3
"""Prints the table of the speed goals of bench/run and checks them.

usage: goals.py GOALS_DIR ROWS

ROWS holds "NAME PEAK_KIB" for every timed goal, and a last line "stats SERIAL THREADED SHOWN
COLD" (the stat calls of the 12k tree with one thread and with the default threads, the files
and folders its report shows, and whether the page cache could be dropped).
"""
import json
import os
import sys

PEAK_GOAL_KIB = 3 * 1024

# name in ROWS, what is measured, the most the ratio program/peer may be
GOALS = [
    ("hot-120k", "host tree 120k vs find, hot", 0.30),
    ("hot-53k", "host tree 53k vs find, hot", 0.35),
    ("two-cores-120k", "120k on 2 cores (taskset -c 0,1 both)", 0.55),
    ("two-cores-53k", "53k on 2 cores (taskset -c 0,1 both)", 0.55),
    ("wide-12k-one-thread", "12k with a 5,000-file folder, one thread", 0.6),
    ("stack-1000", "stack of 1,000 floppies vs 1,000 x mdir -/ -a", 0.03),
    ("fat32-100k", "FAT32 image of 100k vs mdir -/ -a", 0.08),
    ("cold-120k", "120k vs find, cold cache", 0.30),
]


def medians(path):
    with open(path) as f:
        return [r["median"] for r in json.load(f)["results"]]


def main():
    goals_dir, rows_path = sys.argv[1], sys.argv[2]
    peaks = {}
    stats = None
    with open(rows_path) as f:
        for line in f:
            words = line.split()
            if words[0] == "stats":
                stats = (int(words[1]), int(words[2]), int(words[3]), words[4])
            else:
                peaks[words[0]] = int(words[1])

    failures = []
    print()
    print("speed goals: median program and peer in ms, ratio program/peer; peak RSS in KiB")
    print()
    header = (f"{'measure':<48} {'prog ms':>9} {'peer ms':>9} {'ratio':>6} {'goal':>6}"
              f" {'peak':>6}  result")
    print(header)
    print("-" * len(header))
    for name, text, goal in GOALS:
        path = os.path.join(goals_dir, name + ".json")
        if not os.path.exists(path):
            print(f"{text:<48} {'left out':>9}")
            continue
        program, peer = medians(path)
        ratio = program / peer
        peak = peaks.get(name)
        ok = ratio <= goal
        if not ok:
            failures.append(name)
        peak_text = f"{peak:6d}" if peak is not None else f"{'':>6}"
        print(f"{text:<48} {program * 1000:9.1f} {peer * 1000:9.1f} {ratio:6.3f} {goal:6.2f}"
              f" {peak_text}  {'ok' if ok else 'SHORT'}")
    if stats:
        serial, threaded, shown, cold = stats
        ok = max(serial, threaded) <= shown
        if not ok:
            failures.append("stats")
        print(f"{'stat calls, 12k tree (strace -c -f): 1 thread':<48} {serial:9d}")
        print(f"{'                            default threads':<48} {threaded:9d}"
              f" {'shown':>9} {shown:6d}  {'ok' if ok else 'SHORT'}")
        if cold != "allowed":
            print("cold cache: left out, /proc/sys/vm/drop_caches refused")
    worst_peak = max(peaks.values()) if peaks else 0
    ok = worst_peak <= PEAK_GOAL_KIB
    if not ok:
        failures.append("peak")
    print(f"{'peak memory, any of the above':<48} {worst_peak:9d} KiB (goal <= {PEAK_GOAL_KIB})"
          f"  {'ok' if ok else 'SHORT'}")
    print()
    print("all speed goals met" if not failures else "SHORT: " + " ".join(failures))


if __name__ == "__main__":
    main()
