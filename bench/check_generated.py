#!/usr/bin/env python3
"""Checks a file from generate-smf with an independent reader (mido).

usage: check_generated.py GENERATE_SMF WORK_DIR

Generates a 1 MB file twice and asserts what the generator promises: the
same bytes both times, exactly
1048576 bytes, format 1, 16 tracks, track k on channel k, every kind of
channel message, meta events with one- and two-byte lengths, system
exclusive, and a status byte on every event (no running status).
"""
import collections
import os
import subprocess
import sys

import mido


def read_varlen(data, pos):
    value = 0
    while True:
        byte = data[pos]
        pos += 1
        value = value << 7 | (byte & 0x7F)
        if byte < 0x80:
            return value, pos


def status_bytes_and_length_sizes(data):
    """Walks every track chunk; returns the status byte of each event and
    the number of bytes of each meta and system-exclusive length."""
    statuses, length_sizes = [], []
    pos = 14
    while pos < len(data):
        assert data[pos:pos + 4] == b"MTrk", f"no track chunk at {pos}"
        end = pos + 8 + int.from_bytes(data[pos + 4:pos + 8], "big")
        pos += 8
        while pos < end:
            _, pos = read_varlen(data, pos)
            status = data[pos]
            pos += 1
            statuses.append(status)
            if status == 0xFF:
                pos += 1
            if status in (0xFF, 0xF0):
                start = pos
                length, pos = read_varlen(data, pos)
                length_sizes.append(pos - start)
                pos += length
            elif status >= 0x80:
                pos += 1 if status >> 4 in (0xC, 0xD) else 2
        assert pos == end, f"events overrun their track at {pos}"
    return statuses, length_sizes


def main():
    generate, work = sys.argv[1], sys.argv[2]
    path = os.path.join(work, "generated-1mb.mid")
    subprocess.run([generate, "1", path], check=True)
    data = open(path, "rb").read()
    assert len(data) == 1 << 20, len(data)
    subprocess.run([generate, "1", path + ".again"], check=True)
    assert open(path + ".again", "rb").read() == data, "not the same bytes the second time"
    os.remove(path + ".again")

    statuses, length_sizes = status_bytes_and_length_sizes(data)
    assert all(status >= 0x80 for status in statuses), "an event without a status byte"
    assert set(length_sizes) == {1, 2}, set(length_sizes)

    midi = mido.MidiFile(path)
    assert midi.type == 1 and len(midi.tracks) == 16
    kinds = collections.Counter()
    for number, track in enumerate(midi.tracks):
        for message in track:
            if hasattr(message, "channel"):
                assert message.channel == number, (number, message)
            kinds[message.type] += 1
        assert track[-1].type == "end_of_track"
    for kind in ("note_on", "note_off", "control_change", "program_change", "pitchwheel",
                 "aftertouch", "polytouch", "sysex", "text", "set_tempo"):
        assert kinds[kind] > 0, f"no {kind}"
    os.remove(path)
    print(f"ok: {sum(kinds.values())} events, {dict(kinds)}")


if __name__ == "__main__":
    main()
