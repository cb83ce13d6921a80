#!/usr/bin/env python3
"""Writes a long real song: a MIDI file's music played over and over until
the file is about the size asked for. Every track repeats in step with the
others (each repetition starts when the longest track of the one before
ends), so that the result sounds, and reads, like the tune played N times.

    repeat_tune.py TUNE OUT [BYTES]      (BYTES defaults to 1000000)

Needs mido (Debian: python3-mido). mido shares status bytes between events
where it can (running status), as most real files do.
"""
import os
import sys

import mido


def repeated(track, times, length):
    """The track's events `times` times, each time padded to `length` ticks."""
    body = [message for message in track if not (message.is_meta and message.type == "end_of_track")]
    played = sum(message.time for message in body)
    out = mido.MidiTrack()
    carry = 0
    for _ in range(times):
        for index, message in enumerate(body):
            out.append(message.copy(time=message.time + (carry if index == 0 else 0)))
        carry = length - played if body else carry + length
    out.append(mido.MetaMessage("end_of_track", time=carry))
    return out


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    tune, out = sys.argv[1], sys.argv[2]
    target = int(sys.argv[3]) if len(sys.argv) == 4 else 1_000_000
    song = mido.MidiFile(tune)
    length = max(sum(message.time for message in track) for track in song.tracks)

    def written(times):
        result = mido.MidiFile(type=song.type, ticks_per_beat=song.ticks_per_beat)
        result.tracks = [repeated(track, times, length) for track in song.tracks]
        result.save(out)
        return os.path.getsize(out)

    # Once, to see what one time takes as mido writes it.
    times = max(1, round(target / written(1)))
    print(f"{out}: {written(times)} bytes, {tune} {times} times")


if __name__ == "__main__":
    main()
