#!/usr/bin/env python3
"""Checks the files of generate-smf with an independent reader (mido).

usage: check_generated.py GENERATE_SMF WORK_DIR [--run-only]

For each kind of music (every kind of event, and --real-music) it generates
a 1 MB file twice and asserts what the generator promises: the same bytes
both times, exactly 1048576 bytes, format 1, 16 tracks, track k on channel
k, a status byte on every event, and the mix of the music. With
--running-status the same seed gives the same messages in fewer bytes, with
a status byte left out exactly where it repeats the channel status in force
(kept across meta and system-exclusive events, as real files do).

With --run-only (the sanitizer build's run) the generator makes every kind of
file, with and without running status, twice, and only what needs no reader
is checked: the same bytes both times, and exactly 1048576 bytes without
running status. Reading the files is left out there: its subject is the
generator's output, which the release build's run reads.
"""
import collections
import os
import subprocess
import sys

import mido
from mido.midifiles import midifiles as mido_files

MEGABYTE = 1 << 20
SEED = "5"


def read_varlen(data, pos):
    value = 0
    while True:
        byte = data[pos]
        pos += 1
        value = value << 7 | (byte & 0x7F)
        if byte < 0x80:
            return value, pos


def walk_events(data):
    """Every event of every track chunk as (status, status byte written?,
    number of length bytes of a meta or system-exclusive event, the status in
    force before it), with running status read as the converter reads it."""
    events = []
    pos = 14
    while pos < len(data):
        assert data[pos:pos + 4] == b"MTrk", f"no track chunk at {pos}"
        end = pos + 8 + int.from_bytes(data[pos + 4:pos + 8], "big")
        pos += 8
        in_force = None
        while pos < end:
            _, pos = read_varlen(data, pos)
            written = data[pos] >= 0x80
            status = data[pos] if written else in_force
            assert status is not None, f"running status at the start of a track at {pos}"
            pos += written
            length_size = None
            if status == 0xFF:
                pos += 1
            if status in (0xFF, 0xF0, 0xF7):
                start = pos
                length, pos = read_varlen(data, pos)
                length_size = pos - start
                pos += length
            else:
                pos += 1 if status >> 4 in (0xC, 0xD) else 2
            events.append((status, written, length_size, in_force))
            if status < 0xF0:
                in_force = status
        assert pos == end, f"events overrun their track at {pos}"
    return events


def read_with_running_status(path):
    """The messages of each track, read by mido's message readers. The track
    loop is ours because mido 1.2 lets a system-exclusive event set running
    status (to F0), which neither real files nor the converter do."""
    tracks = []
    with open(path, "rb") as infile:
        infile.seek(14)
        while infile.read(4) == b"MTrk":
            end = int.from_bytes(infile.read(4), "big") + infile.tell()
            track, in_force = [], None
            while infile.tell() < end:
                delta = mido_files.read_variable_int(infile)
                status, peek = mido_files.read_byte(infile), []
                if status < 0x80:
                    status, peek = in_force, [status]
                elif status < 0xF0:
                    in_force = status
                if status == 0xFF:
                    track.append(mido_files.read_meta_message(infile, delta))
                elif status in (0xF0, 0xF7):
                    track.append(mido_files.read_sysex(infile, delta))
                else:
                    track.append(mido_files.read_message(infile, status, peek, delta))
            tracks.append(track)
    return tracks


def generate(tool, work, name, options):
    path = os.path.join(work, name)
    subprocess.run([tool, *options, "1", path, SEED], check=True)
    return path, open(path, "rb").read()


def check_generated_twice_alike(tool, work, options):
    name = "generated" + "".join(options)
    path, data = generate(tool, work, name + ".mid", options)
    again_path, again = generate(tool, work, name + "-again.mid", options)
    assert again == data, f"{options}: not the same bytes the second time"
    os.remove(again_path)
    return path, data


def check_every_kind(midi, events, _data):
    assert {size for _, _, size, _ in events if size} == {1, 2}, "meta and sysex lengths of one and two bytes"
    kinds = count_kinds(midi)
    for kind in ("note_on", "note_off", "control_change", "program_change", "pitchwheel",
                 "aftertouch", "polytouch", "sysex", "text", "set_tempo"):
        assert kinds[kind] > 0, f"no {kind}"
    return kinds


def check_real_density(midi, events, data):
    kinds = count_kinds(midi)
    total = sum(kinds.values())
    notes = kinds["note_on"] + kinds["note_off"]
    assert notes / total > 0.9, f"notes are {notes / total:.2f} of the events"
    for kind, least, most in (("control_change", 0.02, 0.08), ("pitchwheel", 0.005, 0.03)):
        assert least < kinds[kind] / total < most, f"{kind} is {kinds[kind] / total:.3f} of the events"
    for kind in ("sysex", "set_tempo", "program_change"):
        assert kinds[kind] > 0, f"no {kind}"
    bytes_per_event = track_bytes(data) / len(events)
    assert 3.9 < bytes_per_event < 4.3, f"{bytes_per_event:.2f} bytes per event"
    return kinds


def count_kinds(midi):
    kinds = collections.Counter()
    for number, track in enumerate(midi.tracks):
        for message in track:
            if hasattr(message, "channel"):
                assert message.channel == number, (number, message)
            kinds[message.type] += 1
        assert track[-1].type == "end_of_track"
    return kinds


def track_bytes(data):
    return len(data) - 14 - 8 * 16


def check_running_status(tool, work, options, full_path, full_events):
    path, data = check_generated_twice_alike(tool, work, [*options, "--running-status"])
    events = walk_events(data)
    assert [status for status, *_ in events] == [status for status, *_ in full_events], "other events"
    for status, written, _, in_force in events:
        assert written == (status >= 0xF0 or status != in_force), "a status byte left out or kept wrongly"
    after_meta_or_sysex = [written for (status, *_), (_, written, *_) in zip(events, events[1:])
                           if status >= 0xF0 and not written]
    assert after_meta_or_sysex, "running status never kept across a meta or system-exclusive event"
    left_out = sum(not written for _, written, _, _ in events)
    assert track_bytes(data) + left_out == track_bytes(open(full_path, "rb").read())
    full_messages = [list(track) for track in mido.MidiFile(full_path).tracks]
    assert read_with_running_status(path) == full_messages, f"{options}: other messages with running status"
    os.remove(path)
    return track_bytes(data) / len(events)


# The options of each kind of music, its own checks, and the bytes per event
# that running status leaves (real files: about 3.5).
MUSIC = (
    ([], check_every_kind, (0, 100)),
    (["--real-music"], check_real_density, (3.2, 3.8)),
)


def run_only(tool, work):
    for options, _, _ in MUSIC:
        for encoding in ([], ["--running-status"]):
            path, data = check_generated_twice_alike(tool, work, [*options, *encoding])
            assert encoding or len(data) == MEGABYTE, len(data)
            os.remove(path)
            print(f"ok {[*options, *encoding]}: {len(data)} bytes, the same both times")


def main():
    tool, work = sys.argv[1], sys.argv[2]
    if sys.argv[3:] == ["--run-only"]:
        return run_only(tool, work)
    for options, check_music, (least, most) in MUSIC:
        path, data = check_generated_twice_alike(tool, work, options)
        assert len(data) == MEGABYTE, len(data)
        events = walk_events(data)
        assert all(written for _, written, _, _ in events), "an event without a status byte"
        midi = mido.MidiFile(path)
        assert midi.type == 1 and len(midi.tracks) == 16
        kinds = check_music(midi, events, data)
        per_event = check_running_status(tool, work, options, path, events)
        assert least < per_event < most, f"{options}: {per_event:.2f} bytes per event with running status"
        os.remove(path)
        print(f"ok {options}: {len(events)} events, {track_bytes(data) / len(events):.2f} bytes per event, "
              f"{per_event:.2f} with running status, {dict(kinds)}")


if __name__ == "__main__":
    main()
