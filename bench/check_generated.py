#!/usr/bin/env python3
"""Checks the files of generate-smf with an independent reader (mido).

usage: check_generated.py GENERATE_SMF WORK_DIR MIDI_DIR [--run-only]

For each kind of music (every kind of event, and --real-music) it generates
a 1 MB file twice and asserts what the generator promises: the same bytes
both times, exactly 1048576 bytes, format 1, 16 tracks, track k on channel
k, a status byte on every event, and the mix of the music. With
--running-status the same seed gives the same messages in fewer bytes, with
a status byte left out exactly where it repeats the channel status in force
(kept across meta and system-exclusive events, as real files do).

With --from-tracks MIDI_DIR, in its three encodings: the same bytes twice,
exactly 1048576 bytes, format 1, 16 tracks of several channels each, each
track the whole tracks of the files in MIDI_DIR one after another, as they
are, with every status byte put in or with every repeated status left out
(--fewest-status-bytes), then text filling it up, and the messages readable
by mido.

With --run-only (the sanitizer build's run) the generator makes every kind of
file, with and without running status, twice, and only what needs no reader
is checked: the same bytes both times, and exactly 1048576 bytes without
running status (and for files of real tracks in every encoding). Reading the
files is left out there: its subject is the generator's output, which the
release build's run reads.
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
    seed = [] if "--from-tracks" in options else [SEED]
    subprocess.run([tool, *options, "1", path, *seed], check=True, stdout=subprocess.DEVNULL)
    return path, open(path, "rb").read()


def check_generated_twice_alike(tool, work, options, name=None):
    name = name or "generated" + "".join(options)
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


def source_tracks(folder):
    """Each track chunk of the MIDI files in `folder` (by path) that the
    converter reads whole with running status read, end-of-track events left
    out: as written, and with every status byte."""
    tracks = []
    for directory, _, names in sorted(os.walk(folder)):
        for name in sorted(names):
            data = open(os.path.join(directory, name), "rb").read()
            if data[:4] != b"MThd":
                continue
            pos = 8 + int.from_bytes(data[4:8], "big")
            while pos + 8 <= len(data):
                length = int.from_bytes(data[pos + 4:pos + 8], "big")
                chunk = data[pos + 8:pos + 8 + length]
                if len(chunk) < length:
                    break
                if data[pos:pos + 4] == b"MTrk":
                    track = track_events(chunk)
                    if track is not None and track[0]:
                        tracks.append(track)
                pos += 8 + length
    return tracks


def track_events(chunk):
    """(bytes as written, bytes with every status byte, bytes with every
    status byte that repeats the channel status in force left out) of a
    chunk's events without its ends of track, or None where the converter
    stops in it."""
    as_written, every_status, fewest, pos, in_force = bytearray(), bytearray(), bytearray(), 0, None
    fewest_in_force = None
    try:
        while pos < len(chunk):
            begin = pos
            for _ in range(4):
                pos += 1
                if chunk[pos - 1] < 0x80:
                    break
            else:
                return None
            delta_end = pos
            status = chunk[pos]
            if status >= 0x80:
                pos += 1
            elif in_force is None:
                return None
            else:
                status = in_force
            end_of_track = False
            if status < 0xF0:
                pos += 1 if status >> 4 in (0xC, 0xD) else 2
                in_force = status
            elif status in (0xFF, 0xF0, 0xF7):
                if status == 0xFF:
                    end_of_track = chunk[pos] == 0x2F
                    pos += 1
                length_start = pos
                length, pos = read_varlen(chunk, pos)
                if pos - length_start > 4:
                    return None
                pos += length
            else:
                return None
            if pos > len(chunk):
                return None
            if not end_of_track:
                as_written += chunk[begin:pos]
                data_start = delta_end + (1 if chunk[delta_end] >= 0x80 else 0)
                every_status += chunk[begin:delta_end] + bytes([status]) + chunk[data_start:pos]
                written = b"" if status == fewest_in_force else bytes([status])
                fewest += chunk[begin:delta_end] + written + chunk[data_start:pos]
                if status < 0xF0:
                    fewest_in_force = status
    except IndexError:
        return None
    return bytes(as_written), bytes(every_status), bytes(fewest)


def check_from_tracks(tool, work, folder):
    sources = source_tracks(folder)
    assert sources, f"no tracks in {folder}"
    # The index of each encoding in a source track's pair.
    for encoding, options in ((1, []), (0, ["--running-status"]), (2, ["--fewest-status-bytes"])):
        path, data = check_generated_twice_alike(tool, work, ["--from-tracks", folder, *options],
                                                 "tracks" + "".join(options))
        assert len(data) == MEGABYTE, len(data)
        events = walk_events(data)
        left_out = sum(not written for _, written, _, _ in events)
        assert (left_out > 0) == (encoding != 1), f"{left_out} events without a status byte"
        assert data[8:12] == b"\x00\x01\x00\x10", "not format 1 with 16 tracks"
        tracks = read_with_running_status(path)
        assert len(tracks) == 16
        taken = 0
        pos = 14
        for track in tracks:
            assert track[-1].type == "end_of_track"
            assert len({m.channel for m in track if hasattr(m, "channel")}) >= 4, "a track of few channels"
            body = data[pos + 8:pos + 8 + int.from_bytes(data[pos + 4:pos + 8], "big") - 4]
            pos += 8 + len(body) + 4
            # Whole source tracks in their order (cycling, some skipped where they do not fit), then texts.
            at = 0
            while at < len(body):
                found = next((k for k in range(len(sources))
                              if body.startswith(sources[(taken + k) % len(sources)][encoding], at)), None)
                if found is None:
                    break
                at += len(sources[(taken + found) % len(sources)][encoding])
                taken += found + 1
            assert all(m.type == "text" for m in mido.MidiTrack(read_tail(body[at:]))), "not whole tracks"
        assert taken > len(sources), "the tracks of the folder did not all go in"
        os.remove(path)
        print(f"ok --from-tracks {options}: {len(events)} events, {left_out} without a status byte, "
              f"{taken} source tracks of {len(sources)}")


def read_tail(events):
    """The text events that fill a track up, each 00 FF 01 and a length."""
    messages, pos = [], 0
    while pos < len(events):
        assert events[pos:pos + 3] == b"\x00\xff\x01", f"not a text event at {pos}"
        length, pos = read_varlen(events, pos + 3)
        messages.append(mido.MetaMessage("text", text=events[pos:pos + length].decode("latin-1")))
        pos += length
    return messages


def run_only(tool, work, folder):
    for options, _, _ in MUSIC:
        for encoding in ([], ["--running-status"]):
            path, data = check_generated_twice_alike(tool, work, [*options, *encoding])
            assert encoding or len(data) == MEGABYTE, len(data)
            os.remove(path)
            print(f"ok {[*options, *encoding]}: {len(data)} bytes, the same both times")
    for encoding in ([], ["--running-status"], ["--fewest-status-bytes"]):
        path, data = check_generated_twice_alike(tool, work, ["--from-tracks", folder, *encoding],
                                                 "tracks" + "".join(encoding))
        assert len(data) == MEGABYTE, len(data)
        os.remove(path)
        print(f"ok --from-tracks {encoding}: {len(data)} bytes, the same both times")


def main():
    tool, work, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    if sys.argv[4:] == ["--run-only"]:
        return run_only(tool, work, folder)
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
    check_from_tracks(tool, work, folder)


if __name__ == "__main__":
    main()
