#!/usr/bin/env python3
"""Fills a new folder with copies of MIDI files, ROUNDS copies of each,
named by round, the original's folder and its name (the tunes of different
composers share a few names), for measuring batches on many real files.
One process copies them all: a cp for each of ten thousand files takes
minutes on a busy machine.

    copy_tunes.py FOLDER ROUNDS FILE...
"""
import os
import shutil
import sys


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    folder, rounds, originals = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    os.mkdir(folder)
    for round in range(1, rounds + 1):
        for original in originals:
            composer = os.path.basename(os.path.dirname(original))
            shutil.copyfile(original, os.path.join(folder, f"{round:03d}-{composer}-{os.path.basename(original)}"))


if __name__ == "__main__":
    main()
