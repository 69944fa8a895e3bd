#!/usr/bin/env python3
"""Makes a deterministic directory tree for the benchmark.

usage: make_tree.py SIZE DIR      (SIZE is 1k, 10k, 12k-wide, 53k, 100k or 120k)

The same size and the same version of this script always give the same names, sizes and
directory order of creation. About SIZE entries lie within four levels; a few directories go
deeper, and names mix 8.3 names with long ones. No directory holds more than 500 entries but
in "12k-wide", whose one folder of 5,000 files is ten times what a listing shows.
Files are sparse and small (at most 2 KiB), so FAT16 images of the trees stay small too.
"""
import os
import random
import sys

# Per size: (root dirs, root files), then (dirs, files) for levels 2 and 3, then files of a
# level-4 directory list. Level-4 entries are mostly files; a few are directories whose
# contents lie deeper than the listing goes.
SHAPES = {
    "1k": ((6, 20), (4, 6), (3, 8), 9),
    "10k": ((10, 15), (6, 14), (6, 18), 16),
    "12k-wide": ((9, 15), (6, 14), (6, 18), 16),
    "53k": ((9, 30), (10, 20), (8, 40), 50),
    "100k": ((20, 30), (10, 20), (8, 40), 50),
    "120k": ((31, 30), (10, 20), (8, 40), 50),
}
# One directory of the root is near the limit of 500 entries (smaller in the smallest tree),
# or far over it.
BIG_DIRECTORY_FILES = {"1k": 100, "10k": 300, "12k-wide": 5000, "53k": 480, "100k": 480,
                       "120k": 480}
SEED = 20261220
MAX_FILE_SIZE = 2048

LONG_WORDS = ["Quarterly report", "photo", "Project Alpha", "notes.backup", "config",
              "very long file name", "draft", "Meeting minutes", "data-set", "readme"]
LONG_EXTENSIONS = ["docx", "jpeg", "txt", "tar.gz", "html", "", "c", "markdown"]
SHORT_EXTENSIONS = ["TXT", "DAT", "EXE", "BAT", "doc", "c", ""]


class Maker:
    def __init__(self, size):
        self.rng = random.Random(f"{SEED}-{size}")
        self.serial = 0
        self.entries = 0

    def name(self, is_dir):
        self.serial += 1
        n = self.serial
        kind = self.rng.random()
        if kind < 0.5:
            stem = f"{'DIR' if is_dir else 'F'}{n:05d}"
            if self.rng.random() < 0.5:
                stem = stem.lower()
            ext = "" if is_dir else self.rng.choice(SHORT_EXTENSIONS)
            return stem + ("." + ext if ext else "")
        if kind < 0.52:
            return f".hidden{n}"
        word = self.rng.choice(LONG_WORDS)
        if is_dir:
            return f"{word} {n}"
        ext = self.rng.choice(LONG_EXTENSIONS)
        return f"{word} {n}" + ("." + ext if ext else "")

    def file(self, parent):
        path = os.path.join(parent, self.name(False))
        size = 0 if self.rng.random() < 0.5 else self.rng.randint(1, MAX_FILE_SIZE)
        with open(path, "wb") as f:
            f.truncate(size)
        self.entries += 1

    def directory(self, parent):
        path = os.path.join(parent, self.name(True))
        os.mkdir(path)
        self.entries += 1
        return path

    def jitter(self, count):
        return max(1, round(count * self.rng.uniform(0.8, 1.2)))

    def deep(self, parent, depth):
        # Below the fourth level: entries the listing never reaches.
        for _ in range(2):
            self.file(parent)
        if depth < 2:
            self.deep(self.directory(parent), depth + 1)

    def fill(self, parent, level, shape):
        if level == 4:
            for _ in range(self.jitter(shape[3])):
                if self.rng.random() < 0.01:
                    self.deep(self.directory(parent), 1)
                else:
                    self.file(parent)
            return
        dirs, files = shape[level - 1]
        for _ in range(self.jitter(files)):
            self.file(parent)
        for _ in range(self.jitter(dirs)):
            self.fill(self.directory(parent), level + 1, shape)


def main():
    size, root = sys.argv[1], sys.argv[2]
    shape = SHAPES[size]
    os.makedirs(root)
    maker = Maker(size)
    maker.fill(root, 1, shape)
    big = maker.directory(root)
    for _ in range(BIG_DIRECTORY_FILES[size]):
        maker.file(big)
    print(maker.entries)


if __name__ == "__main__":
    main()
