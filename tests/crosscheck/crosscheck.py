#!/usr/bin/env python3
"""Holds varnel-convert against a MIDI reader written by other people (mido).

For every public sample file that the converter can follow (no system messages
other than F0, F7 and FF) and for a few hundred generated files, each
converted with several settings, mido reads the input and the output and this
script checks that every note-on and note-off of the output has the note and
velocity that the note rule gives for the input's, and that every other
message and every delta time is unchanged. Files that use running status are
converted with --running-status, and their output must also keep the input's
length up to the end of the last track: no byte inserted or removed.

Every sample file, and every third generated file, is also converted with
one of two settings that transform some channels in a scale (diatonic
inversion and transposition, snapping, change of scale); the note rule of
those channels is then the transform as its definition says, worked out
here on the scale's notes (ScaleModel), not the settings the converter
writes for it.

Every other sample file, and every third generated file, is also converted
with one of a few settings that repair (ranges folded or clamped, registers
kept, collisions shortened or merged). The note bytes follow the note rule with the
register and range steps worked out here; where collisions are repaired, the
output is rebuilt message by message from a model that follows the notes as
they sound in the output, and must besides have, on each repaired channel, no
note-on on a key that sounds already (but where the input itself struck that
key again) and no note left sounding, and in each track every other event at
its tick in its order.

Each file's conversion report (varnel-convert --dry-run --report-format=json)
is held against the same counts worked out here from mido's messages, merged
by absolute tick, track and position in the track. At the end the script
prints the totals of collisions and clamped notes over the sample files.

The note rule is computed here as the converter's rule says: from the double
that each setting's text stands for, each operation rounded to the 64-bit
significand of x87 extended precision (done on exact fractions), so that
absurd settings, where rounding decides the note, agree as well.

With --run-only (the sanitizer build's run) the same files are converted
under the same settings, and their reports made, a batch at a time
(varnel-convert --out-dir, and --dry-run with many inputs: one process per
settings instead of one per file, since a process under the sanitizers takes
a tenth of a second to start and end), and each conversion and report is
checked only for what needs no second reader: the conversion succeeds and
keeps the input's length (unless it repairs collisions), the report reads to
the end and has 16 channels.
The comparison with mido is left out there: its subject is the output,
which the release build's run has compared on the same files.

Exit status 0 when everything agrees, 1 on any disagreement, 77 (skipped)
when python3-mido is missing.
"""
import argparse
import collections
import concurrent.futures
import functools
import json
import math
import os
import pathlib
import random
import shutil
import subprocess
import sys
import weakref
from fractions import Fraction

try:
    import mido
except ImportError:
    print('skipped: python3-mido is missing (scripts/dev.sh installs it)')
    sys.exit(77)

PITCH_CLASSES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']
LINE_LIMIT = 10 ** 15  # the converter limits the line's value there before truncating


def extended(q):
    """q rounded to the nearest number with a 64-bit significand, ties to even."""
    if q == 0:
        return q
    magnitude = abs(q)
    exponent = magnitude.numerator.bit_length() - magnitude.denominator.bit_length()
    if Fraction(2) ** exponent > magnitude:
        exponent -= 1  # now 2**exponent <= magnitude < 2**(exponent + 1)
    scale = Fraction(2) ** (63 - exponent)
    return (1 if q > 0 else -1) * round(magnitude * scale) / scale


def channels_named(rows):
    """The channel indexes that a CH of the command line names: a row 1-16, a list with ranges
    ('1,3,5-8') or 'all'."""
    if rows == 'all':
        return range(16)
    named = []
    for part in rows.split(','):
        first, _, last = part.partition('-')
        named += range(int(first) - 1, int(last or first))
    return named


def nearest_octaves(difference, count):
    """The whole number nearest to difference / (12 count), a tie to the one nearer 0; 0 without notes."""
    if count == 0:
        return 0
    quotient = Fraction(difference, 12 * count)
    below = math.floor(quotient)
    rest = quotient - below
    if rest != Fraction(1, 2):
        return below + (rest > Fraction(1, 2))
    return below if abs(below) < abs(below + 1) else below + 1


NO_OCTAVES = (0,) * 16


class Settings:
    """What a user types into the settings: texts by channel (0-15) and by pitch class, and the repairs
    as the command line gives them: (option, CH, value), a later one winning for the same channel."""

    def __init__(self, name, slopes=None, bases=None, shifts=None, mutes=(), shift_on=(), repairs=(), scales=()):
        self.name = name
        # (option, CH, value) of the scale options; the channels they transform follow ScaleModel instead
        # of the line.
        self.scale_options = list(scales)
        self.transforms = ScaleModel.transforms(self.scale_options)
        self.slopes = slopes or {}
        self.bases = bases or {}
        self.shifts = shifts or {}
        self.mutes = set(mutes)
        self.shift_on = set(shift_on)
        self.repairs = list(repairs)
        self.low, self.high = [0] * 16, [127] * 16
        self.fold, self.keep_register = [False] * 16, [False] * 16
        self.collisions = ['keep'] * 16
        for option, rows, value in self.repairs:
            for ch in channels_named(rows):
                if option == 'range':
                    self.low[ch], self.high[ch] = (int(end) for end in value.split('-'))
                elif option == 'out-of-range':
                    self.fold[ch] = value == 'fold'
                elif option == 'keep-register':
                    self.keep_register[ch] = True
                else:
                    self.collisions[ch] = value

    def declared_scales(self):
        """Channel -> its declared scale, and channel -> the scale its notes aim at (its own unless
        --to-scale names another), as ScaleModel reads them."""
        scales, targets = {}, {}
        for option, rows, value in self.scale_options:
            for ch in channels_named(rows):
                if option == 'scale':
                    scales[ch] = ScaleModel(value)
                elif option == 'to-scale':
                    targets[ch] = ScaleModel(value)
        return scales, {ch: targets.get(ch, scale) for ch, scale in scales.items()}

    def arguments(self):
        args = []
        for ch, text in self.slopes.items():
            args.append(f'--slope={ch + 1}={text}')
        for ch, text in self.bases.items():
            args.append(f'--base={ch + 1}={text}')
        for pc, text in self.shifts.items():
            args.append(f'--shift={PITCH_CLASSES[pc]}={text}')
        args += [f'--mute={ch + 1}' for ch in sorted(self.mutes)]
        args += [f'--shift-on={ch + 1}' for ch in sorted(self.shift_on)]
        for option, rows, value in [*self.repairs, *self.scale_options]:
            args += [f'--{option}', rows if value is None else f'{rows}={value}']
        return args

    def repaired_channels(self):
        """The channels whose collisions are repaired (a muted channel has none)."""
        return {ch for ch in range(16) if self.collisions[ch] != 'keep' and ch not in self.mutes}

    def octaves(self, mid):
        """Each channel's register octaves for this file: 0, or where it keeps its register the whole
        octaves that bring the mean of its results (before the register and range steps) nearest to
        the mean of its notes, over its note-ons with velocity above 0."""
        if not any(self.keep_register):
            return NO_OCTAVES
        inputs, results, counts = [0] * 16, [0] * 16, [0] * 16
        for track in mid.tracks:
            for msg in track:
                if msg.type == 'note_on' and msg.velocity > 0:
                    inputs[msg.channel] += msg.note
                    results[msg.channel] += self.before_limit(msg.channel, msg.note)
                    counts[msg.channel] += 1
        return tuple(nearest_octaves(inputs[ch] - results[ch], counts[ch]) if self.keep_register[ch] else 0
                     for ch in range(16))

    def remap(self, channel, note, velocity, octaves=NO_OCTAVES):
        return self.note(channel, note, octaves), 0 if channel in self.mutes else velocity

    @functools.cache
    def before_limit(self, channel, note):
        """The note rule before the register and the range, from the values the texts stand for as doubles;
        a channel with a scale transform follows the transform."""
        if channel in self.transforms:
            return self.transforms[channel](note)
        slope = Fraction(float(self.slopes.get(channel, '1')))
        base = Fraction(float(self.bases.get(channel, '60')))
        x = extended(extended(note * slope) + extended(extended(1 - slope) * base))
        n = math.trunc(min(max(x, -LINE_LIMIT), LINE_LIMIT))
        if channel in self.shift_on:
            n += int(self.shifts.get(n % 12, '0'))  # Python's % is the mathematical remainder
        return n

    @functools.cache
    def result(self, channel, note, octave):
        """(the output note, what the range step did: None, 'folded', 'low' or 'high'), with the
        channel's register `octave`."""
        n = self.before_limit(channel, note) + 12 * octave
        low, high = self.low[channel], self.high[channel]
        if low <= n <= high:
            return n, None
        below = n < low
        if self.fold[channel]:
            octaves = -(-(low - n if below else n - high) // 12)  # the fewest that reach the range's end
            folded = n + 12 * octaves if below else n - 12 * octaves
            if low <= folded <= high:
                return folded, 'folded'
        return (low, 'low') if below else (high, 'high')

    def note(self, channel, note, octaves=NO_OCTAVES):
        return self.result(channel, note, octaves[channel])[0]


class ScaleModel:
    """The scale transforms as their definitions say, worked out here on a list of the scale's notes and
    the step coordinate as an exact fraction: a scale note's index in the list, and a note between two
    scale notes its place in the gap."""

    MODES = {
        'major': (0, 2, 4, 5, 7, 9, 11), 'natural_minor': (0, 2, 3, 5, 7, 8, 10),
        'harmonic_minor': (0, 2, 3, 5, 7, 8, 11), 'melodic_minor': (0, 2, 3, 5, 7, 9, 11),
        'dorian': (0, 2, 3, 5, 7, 9, 10), 'phrygian': (0, 1, 3, 5, 7, 8, 10), 'lydian': (0, 2, 4, 6, 7, 9, 11),
        'mixolydian': (0, 2, 4, 5, 7, 9, 10), 'locrian': (0, 1, 3, 5, 6, 8, 10),
        'major_pentatonic': (0, 2, 4, 7, 9), 'minor_pentatonic': (0, 3, 5, 7, 10), 'blues': (0, 3, 5, 6, 7, 10),
        'whole_tone': (0, 2, 4, 6, 8, 10), 'miyakobushi': (0, 1, 5, 7, 8), 'ryukyu': (0, 4, 5, 7, 11),
        'minyo': (0, 3, 5, 7, 10), 'ritsu': (0, 2, 5, 7, 9),
    }
    SPAN = range(-300, 430)  # every note a transform of a note 0..127 can reach, with room

    def __init__(self, text):
        tonic, _, mode = text.partition(':')
        self.tonic = PITCH_CLASSES.index(tonic)
        if mode in self.MODES:
            self.classes = {(self.tonic + above) % 12 for above in self.MODES[mode]}
        else:
            self.classes = {PITCH_CLASSES.index(name) for name in mode.split(',')}
        self.notes = [n for n in self.SPAN if n % 12 in self.classes]

    def contains(self, note):
        return note % 12 in self.classes

    def step(self, note):
        i = max(j for j, n in enumerate(self.notes) if n <= note)
        return i + Fraction(note - self.notes[i], self.notes[i + 1] - self.notes[i])

    def note(self, step):
        """The note at `step`, to the nearest semitone, a tie going down; and whether it was rounded."""
        i = math.floor(step)
        exact = self.notes[i] + (step - i) * (self.notes[i + 1] - self.notes[i])
        return math.ceil(exact - Fraction(1, 2)), exact.denominator != 1

    def tonic_index(self, near):
        """The index of the tonic note nearest `near`, a tie to the lower one."""
        return min((abs(n - near), n, j) for j, n in enumerate(self.notes) if n % 12 == self.tonic)[2]

    @staticmethod
    def axis_notes(text):
        def one(name):
            if name.lstrip('-').isdigit():
                return int(name)
            pitch = name[:2] if name[1:2] == '#' else name[:1]
            return (int(name[len(pitch):]) + 2) * 12 + PITCH_CLASSES.index(pitch)
        for dash in range(1, len(text)):
            if text[dash] == '-' and text[dash - 1].isdigit():
                return one(text[:dash]), one(text[dash + 1:])
        return one(text), one(text)

    @classmethod
    def transforms(cls, options):
        """Channel -> the transform's function of a note, from (option, CH, value) as given."""
        scales, targets, chosen = {}, {}, {}
        for option, rows, value in options:
            for ch in channels_named(rows):
                if option == 'scale':
                    scales[ch] = value
                elif option == 'to-scale':
                    targets[ch] = value
                    chosen[ch] = (option, value)
                else:
                    chosen[ch] = (option, value)
        return {ch: functools.cache(functools.partial(cls.transform, scales[ch], *chosen[ch])) for ch in chosen}

    @classmethod
    def transform(cls, scale_text, option, value, note):
        scale = cls(scale_text)
        x = scale.step(note)
        if option == 'diatonic-invert':
            lower, upper = cls.axis_notes(value)
            return scale.note(scale.step(lower) + scale.step(upper) - x)[0]
        if option == 'diatonic-transpose':
            return scale.note(x + int(value))[0]
        if option == 'snap':
            if scale.contains(note):
                return note
            below = max(n for n in scale.notes if n < note)
            above = min(n for n in scale.notes if n > note)
            if note - below != above - note:
                return below if note - below < above - note else above
            return above if value == 'up' else below
        target = cls(value)  # to-scale: degree to degree, the target's tonic nearest the source's
        source_tonic = scale.tonic_index(scale.tonic)
        target_tonic = target.tonic_index(scale.notes[source_tonic])
        return target.note(x - source_tonic + target_tonic)[0]


SETTINGS = [
    Settings('defaults'),
    Settings('mirror', slopes={ch: '-1' for ch in range(16)},
             bases={0: '62', 1: '60', 2: '64.5', 9: '38', 15: '0'}),
    Settings('flatten', slopes={ch: '0' for ch in range(16)},
             bases={0: '38.7', 1: '60.9', 2: '-3', 3: '127.99', 9: '200'}),
    Settings('fractional',
             slopes={0: '0.5', 1: '-0.5', 2: '0.1', 3: '-0.25', 4: '1.5', 5: '2', 6: '0.75', 7: '-2',
                     8: '0.3333333333333333', 9: '3', 10: '1e-1', 11: '-0.125'},
             bases={0: '60', 1: '61.5', 2: '64', 4: '0.25', 5: '60', 7: '72', 11: '127'}),
    Settings('shifted', slopes={1: '-1', 2: '2', 3: '0.5'}, bases={1: '62'},
             shifts={0: '1', 1: '-1', 2: '12', 3: '-12', 4: '-1', 5: '200', 6: '-200', 7: '5', 9: '-7', 11: '3'},
             shift_on=[0, 1, 2, 3, 5, 9, 15]),
    Settings('muted', slopes={0: '-1', 4: '0.5'}, mutes=[0, 2, 9, 15], shift_on=[2], shifts={0: '2'}),
    Settings('absurd', slopes={0: '1e12', 1: '-1e300', 2: '1e-300', 3: '1.7976931348623157e308', 4: '0'},
             bases={0: '60', 1: '60', 2: '-1e300', 3: '-1.7976931348623157e308', 4: '1e15'},
             shifts={pc: '2147483647' if pc % 2 else '-2147483648' for pc in range(12)},
             shift_on=[0, 2, 4, 6]),
]

# The repairs, every other sample file and every third generated file converted with one of them in turn:
# ranges folded (one narrower than an octave) and clamped, registers kept, collisions shortened and
# merged, given per channel, as lists and for all, with later options overriding earlier ones.
REPAIR_SETTINGS = [
    Settings('fold-register', slopes={**{ch: '-1' for ch in range(16)}, 5: '2', 6: '0.5'},
             bases={3: '62', 4: '30', 9: '45'}, shift_on=[1], shifts={0: '1', 6: '-13'},
             repairs=[('keep-register', 'all', None), ('range', 'all', '24-100'), ('out-of-range', 'all', 'fold'),
                      ('range', '3', '60-65'), ('range', '4,6', '48-72'), ('out-of-range', '4', 'clamp'),
                      ('range', '10', '35-81'), ('out-of-range', '10', 'clamp')]),
    Settings('shorten', slopes={**{ch: '0.5' for ch in range(16)}, 1: '-1', 3: '2', 7: '0'},
             bases={2: '62.5', 7: '40'}, mutes=[9],
             repairs=[('collisions', 'all', 'shorten'), ('collisions', '4', 'keep'),
                      ('keep-register', '2,4-6,10', None), ('range', 'all', '36-96'), ('out-of-range', '1-8', 'fold'),
                      ('range', '3', '60-65')]),
    Settings('merge', slopes={**{ch: '-0.5' for ch in range(16)}, 0: '0', 2: '-1'},
             bases={ch: '64' for ch in range(16)},
             shift_on=[2], shifts={1: '1', 3: '-1'}, mutes=[15],
             repairs=[('collisions', 'all', 'merge'), ('collisions', '2', 'shorten'), ('keep-register', 'all', None),
                      ('range', 'all', '40-90'), ('out-of-range', 'all', 'fold'), ('out-of-range', '5,7', 'clamp')]),
]


def read_vlq(data, pos):
    value = 0
    for digits in range(4):
        byte = data[pos]
        pos += 1
        value = value << 7 | byte & 0x7F
        if byte < 0x80:
            return value, pos
    raise ValueError('variable-length quantity longer than 4 bytes')


DATA_BYTES = {0x8: 2, 0x9: 2, 0xA: 2, 0xB: 2, 0xC: 1, 0xD: 1, 0xE: 2}


def why_not_followable(data, running_status=False):
    """(None, where the last track ends) when the converter can follow the file
    to its end, else (the reason it cannot, None)."""
    try:
        pos = data.index(b'MThd')
        header_length = int.from_bytes(data[pos + 4:pos + 8], 'big')
        tracks = int.from_bytes(data[pos + 10:pos + 12], 'big')
        pos += 8 + header_length
        for _ in range(tracks):
            pos = data.index(b'MTrk', pos) + 4
            end = pos + 4 + int.from_bytes(data[pos:pos + 4], 'big')
            pos += 4
            in_force = None  # the channel status that running status continues, per track
            while pos < end:
                _, pos = read_vlq(data, pos)
                status = data[pos]
                if status < 0x80:
                    if not running_status or in_force is None:
                        return 'running status', None
                    status = in_force
                else:
                    pos += 1
                    if status < 0xF0:
                        in_force = status
                if status >> 4 in DATA_BYTES:
                    pos += DATA_BYTES[status >> 4]
                elif status in (0xF0, 0xF7, 0xFF):
                    pos += status == 0xFF
                    length, pos = read_vlq(data, pos)
                    pos += length
                else:
                    return f'system message {status:02X}', None
            if pos != end or end > len(data):
                return 'events do not match the track length', None
    except (ValueError, IndexError):
        return 'not a complete Standard MIDI File', None
    return None, pos


class GeneratedFile:
    """A random but valid Standard MIDI File. With running status, a channel
    message often leaves out the status byte that the one before it in the
    track had, across meta events too (not across system exclusive, after
    which mido takes running status to continue the system exclusive)."""

    def __init__(self, rng, running_status=False):
        self.rng = rng
        self.running_status = running_status
        self.in_force = None

    def vlq(self, value):
        out = [value & 0x7F]
        value >>= 7
        while value:
            out.insert(0, 0x80 | value & 0x7F)
            value >>= 7
        return bytes(out)

    def delta(self):
        r = self.rng
        return self.vlq(r.choice([0, 0, r.randrange(128), r.randrange(16384), r.randrange(1 << 21),
                                  r.randrange(1 << 28)]))

    def text(self, n):
        return bytes(self.rng.randrange(32, 127) for _ in range(n))

    def event(self):
        r = self.rng
        ch = r.randrange(16)
        kind = r.choice(['note_on', 'note_on', 'note_off', 'note_off', 'control', 'bend', 'program',
                         'pressure', 'poly', 'meta', 'sysex', 'escape'])
        if kind == 'note_on':
            return bytes([0x90 | ch, r.randrange(128), r.choice([0, r.randrange(128)])])
        if kind == 'note_off':
            return bytes([0x80 | ch, r.randrange(128), r.randrange(128)])
        if kind == 'control':
            return bytes([0xB0 | ch, r.randrange(128), r.randrange(128)])
        if kind == 'bend':
            return bytes([0xE0 | ch, r.randrange(128), r.randrange(128)])
        if kind == 'program':
            return bytes([0xC0 | ch, r.randrange(128)])
        if kind == 'pressure':
            return bytes([0xD0 | ch, r.randrange(128)])
        if kind == 'poly':
            return bytes([0xA0 | ch, r.randrange(128), r.randrange(128)])
        if kind == 'meta':
            meta = r.choice([(0x01, self.text(r.randrange(0, 300))), (0x03, self.text(r.randrange(1, 20))),
                             (0x06, self.text(5)), (0x51, bytes([0x07, 0xA1, 0x20])),
                             (0x58, bytes([4, 2, 24, 8])), (0x59, bytes([r.randrange(-7, 8) & 0xFF, r.randrange(2)])),
                             (0x7F, bytes(r.randrange(128) for _ in range(4)))])
            return bytes([0xFF, meta[0]]) + self.vlq(len(meta[1])) + meta[1]
        data = bytes(r.randrange(128) for _ in range(r.randrange(0, 200))) + b'\xF7'
        return bytes([0xF0 if kind == 'sysex' else 0xF7]) + self.vlq(len(data)) + data

    def shortened(self, event):
        """The event, without its status byte where running status allows it."""
        status = event[0]
        if status >= 0xF0:
            if status != 0xFF:
                self.in_force = None
            return event
        if self.running_status and status == self.in_force and self.rng.random() < 0.7:
            return event[1:]
        self.in_force = status
        return event

    def track(self):
        self.in_force = None
        body = b''.join(self.delta() + self.shortened(self.event()) for _ in range(self.rng.randrange(1, 120)))
        body += b'\x00\xFF\x2F\x00'
        return b'MTrk' + len(body).to_bytes(4, 'big') + body

    def build(self):
        r = self.rng
        tracks = r.randrange(1, 5)
        header = (b'MThd' + (6).to_bytes(4, 'big') + (0 if tracks == 1 else 1).to_bytes(2, 'big')
                  + tracks.to_bytes(2, 'big') + r.choice([96, 120, 480, 960, 0x7FFF]).to_bytes(2, 'big'))
        return header + b''.join(self.track() for _ in range(tracks))


_NOTE_EVENTS = weakref.WeakKeyDictionary()  # mido's reading of a file: its note events in time order


# Scale transforms, written as settings by the converter and worked out here from their definitions:
# every sample file converted with one of them in turn, and every third generated file. Ch1 and Ch2 have
# a line of their own to see that the transform takes only its channels.
SCALE_SETTINGS = [
    Settings('scale-invert', slopes={0: '-1', 1: '0.5'}, bases={0: '61'},
             scales=[('scale', '3-9,11-16', 'C:major'), ('diatonic-invert', '3-9,11-16', 'E3'),
                     ('scale', '10', 'D:miyakobushi'), ('snap', '10', 'up'),
                     ('scale', '12', 'A:blues'), ('diatonic-invert', '12', 'D3-D#3')]),
    Settings('scale-change', shift_on=[0], shifts={1: '-1'},
             scales=[('scale', '2-16', 'C:major'), ('to-scale', '2-8', 'C:natural_minor'),
                     ('to-scale', '9', 'F#:lydian'), ('diatonic-transpose', '10,11', '-3'),
                     ('scale', '12', 'G:C,D,E,G,A'), ('diatonic-transpose', '12', '2'),
                     ('snap', '13-16', None)]),
]


def note_events_in_time_order(mid):
    """(absolute tick, track, position in the track, message) of every note event, in time order."""
    if mid not in _NOTE_EVENTS:
        _NOTE_EVENTS[mid] = note_events_of(mid)
    return _NOTE_EVENTS[mid]


def note_events_of(mid):
    events = []
    for track_number, track in enumerate(mid.tracks):
        tick = 0
        for position, msg in enumerate(track):
            tick += msg.time
            if msg.type in ('note_on', 'note_off'):
                events.append((tick, track_number, position, msg))
    events.sort(key=lambda event: event[:3])
    return events


def starts_note(msg):
    return msg.type == 'note_on' and msg.velocity > 0


def expected_report(mid, settings, octaves=NO_OCTAVES, repaired=(0,) * 16, collisions_after=None):
    """The conversion report worked out from mido's messages, as the report defines it: note events
    in time order (absolute tick, then track, then position in the track); a note-on with velocity
    above 0 starts a note, a note-off or a note-on with velocity 0 ends the earliest started note still
    sounding on its key, on the input keys and on the output keys separately. `octaves` are the
    channels' registers, `repaired` their collisions repaired, both worked out apart, and
    `collisions_after` the collisions left in the output of each channel that repairs them (a channel
    that keeps them keeps them all)."""
    events = note_events_in_time_order(mid)
    channels = [{'channel': ch + 1, 'notes': 0, 'changed': 0, 'clamped_low': 0, 'clamped_high': 0, 'muted': 0,
                 'collisions': 0, 'input_overlaps': 0, 'folded': 0, 'register_octaves': octaves[ch],
                 'collisions_repaired': repaired[ch], 'out_of_scale_before': 0, 'out_of_scale_after': 0, 'map': {},
                 'collision_details': []} for ch in range(16)]
    scales, targets = settings.declared_scales()
    input_sounding = collections.Counter()  # (channel, input key): notes sounding
    output_sounding = collections.defaultdict(collections.deque)  # (channel, output key): input keys, oldest first
    for tick, track_number, _, msg in events:
        ch, key = msg.channel, msg.note
        output, range_step = settings.result(ch, key, octaves[ch])
        muted = ch in settings.mutes
        counts = channels[ch]
        sounding = output_sounding[(ch, output)]
        if msg.type == 'note_on' and msg.velocity > 0:
            counts['notes'] += 1
            counts['changed'] += output != key
            counts['clamped_low'] += range_step == 'low'
            counts['clamped_high'] += range_step == 'high'
            counts['folded'] += range_step == 'folded'
            counts['muted'] += muted
            counts['input_overlaps'] += input_sounding[(ch, key)] > 0
            counts['map'][str(key)] = output
            if ch in scales:
                counts['out_of_scale_before'] += not scales[ch].contains(key)
                counts['out_of_scale_after'] += not targets[ch].contains(output)
            input_sounding[(ch, key)] += 1
            if not muted:
                if any(other != key for other in sounding):
                    counts['collisions'] += 1
                    if len(counts['collision_details']) < 20:
                        counts['collision_details'].append({'track': track_number, 'tick': tick,
                                                            'input_notes': sorted(set(sounding) | {key}),
                                                            'output_note': output})
                sounding.append(key)
        else:
            if input_sounding[(ch, key)] > 0:
                input_sounding[(ch, key)] -= 1
            if not muted and sounding:
                sounding.popleft()
    for counts in channels:
        counts['collisions_after'] = (collisions_after or {}).get(counts['channel'] - 1, counts['collisions'])
    return channels


def collisions_in_repaired_output(mid, settings, octaves, repairs):
    """The collisions, as the report defines them, in the output of a conversion that repairs them, per
    repaired channel: the input's note events without those the repairs leave out, and before an event
    the note-offs they put in on its output key, each event kept with the input key it comes from.
    Only the model's edits (RepairModel.left_out and note_offs_before, which compare_repaired holds
    against the output itself) are taken from it, not how it follows the notes."""
    collisions = {ch: 0 for ch in settings.repaired_channels()}
    sounding = collections.defaultdict(collections.deque)  # (channel, output key): input keys, oldest first
    for _, track, position, msg in note_events_in_time_order(mid):
        ch = msg.channel
        if ch not in collisions or (track, position) in repairs.left_out:
            continue
        keys = sounding[(ch, settings.note(ch, msg.note, octaves))]
        for _ in range(repairs.note_offs_before.get((track, position), 0)):
            if keys:
                keys.popleft()
        if starts_note(msg):
            collisions[ch] += any(other != msg.note for other in keys)
            keys.append(msg.note)
        elif keys:
            keys.popleft()
    return collisions


MAX_DELTA = 0x0FFFFFFF  # the largest delta time a variable-length quantity holds


class SoundingNote:
    def __init__(self, key):
        self.key = key  # its input key
        self.cut = False  # ended in the output by a note-off that a repair put in


class RepairModel:
    """What a conversion that repairs collisions writes, worked out from mido's reading of the input by
    following the notes as they sound in the output, repaired so far. A note start on a repaired
    channel whose output key sounds from a different input key is a collision:
      - shorten: just before it, one note-off (velocity 64) per note sounding on that key, and the
        note-offs of those notes (each paired with the earliest started note still sounding on its
        input key) left out when they come;
      - merge: it is left out, and so is the next note-off on its output key.
    Every event keeps its absolute tick and its order in its track."""

    def __init__(self, mid, settings, octaves):
        self.settings = settings
        self.octaves = octaves
        self.left_out = set()  # (track, position)
        self.note_offs_before = {}  # (track, position): how many note-offs go in before that event
        self.repaired = [0] * 16
        repaired_channels = settings.repaired_channels()
        output_sounding = collections.defaultdict(collections.deque)  # (channel, output key): SoundingNote
        input_sounding = collections.defaultdict(collections.deque)  # (channel, input key): SoundingNote
        merged_ends = collections.Counter()  # (channel, output key): note-offs still to leave out
        for _, track, position, msg in note_events_in_time_order(mid):
            ch = msg.channel
            if ch not in repaired_channels:
                continue
            output = settings.note(ch, msg.note, octaves)
            sounding = output_sounding[(ch, output)]
            shorten = settings.collisions[ch] == 'shorten'
            if starts_note(msg):
                note = SoundingNote(msg.note)
                if any(other.key != msg.note for other in sounding):
                    self.repaired[ch] += 1
                    if not shorten:
                        self.left_out.add((track, position))
                        merged_ends[(ch, output)] += 1
                        continue
                    self.note_offs_before[(track, position)] = len(sounding)
                    for other in sounding:
                        other.cut = True
                    sounding.clear()
                sounding.append(note)
                input_sounding[(ch, msg.note)].append(note)
            elif shorten:
                started = input_sounding[(ch, msg.note)]
                if started and started.popleft().cut:
                    self.left_out.add((track, position))
                elif sounding:
                    sounding.popleft()  # in the output it ends the earliest note sounding on its key
            elif merged_ends[(ch, output)]:
                merged_ends[(ch, output)] -= 1
                self.left_out.add((track, position))
            elif sounding:
                sounding.popleft()

    def tracks(self, mid):
        """The output's tracks as mido reads them, each message as its fields (message_fields), with
        their delta times: a left-out event's delta added to the next event of its track, empty text
        meta events carrying 0x0FFFFFFF ticks each where a delta would be longer."""
        tracks = []
        for track_number, track in enumerate(mid.tracks):
            timed = []  # (absolute tick, message)
            tick = 0
            for position, msg in enumerate(track):
                tick += msg.time
                if (track_number, position) in self.left_out:
                    continue
                fields = message_fields(msg)
                if msg.type in ('note_on', 'note_off'):
                    ends = self.note_offs_before.get((track_number, position), 0)
                    if ends:
                        output = self.settings.note(msg.channel, msg.note, self.octaves)
                        end = {'type': 'note_off', 'channel': msg.channel, 'note': output, 'velocity': 0x40}
                        timed += [(tick, end)] * ends
                    fields['note'], fields['velocity'] = self.settings.remap(msg.channel, msg.note, msg.velocity,
                                                                             self.octaves)
                timed.append((tick, fields))
            messages = []
            previous = 0
            for tick, fields in timed:
                delta = tick - previous
                previous = tick
                while delta > MAX_DELTA:
                    messages.append({'type': 'text', 'text': '', 'time': MAX_DELTA})
                    delta -= MAX_DELTA
                messages.append({**fields, 'time': delta})
            tracks.append(messages)
        return tracks


def timed_messages(track):
    tick = 0
    for msg in track:
        tick += msg.time
        yield tick, msg


def repair_faults(before, after, settings, octaves):
    """What the output of a conversion that repairs collisions gets wrong, seen from mido's readings of
    the input and the output alone: on a repaired channel, a note-on on a key that sounds already in
    the output (but where the input struck the same key again itself), or a note left sounding at the
    end where the input ends all its notes; and in every track, the events other than notes not the
    input's, at the same ticks in the same order (empty text events aside, which may carry long
    deltas)."""
    faults = []
    repaired_channels = settings.repaired_channels()
    input_overlaps = set()  # (track, tick, channel, output key) of the input's notes struck again
    sounding = collections.Counter()
    for tick, track, _, msg in note_events_in_time_order(before):
        key = (msg.channel, msg.note)
        if starts_note(msg):
            if sounding[key]:
                input_overlaps.add((track, tick, msg.channel, settings.note(msg.channel, msg.note, octaves)))
            sounding[key] += 1
        elif sounding[key]:
            sounding[key] -= 1
    input_hangs = {ch for (ch, _), count in sounding.items() if count}
    sounding = collections.Counter()
    for tick, track, _, msg in note_events_in_time_order(after):
        key = (msg.channel, msg.note)
        if starts_note(msg):
            if (sounding[key] and msg.channel in repaired_channels
                    and (track, tick, msg.channel, msg.note) not in input_overlaps):
                faults.append(f'track {track} tick {tick}: note-on {msg.note} on channel {msg.channel + 1} '
                              f'while the key sounds')
            sounding[key] += 1
        elif sounding[key]:
            sounding[key] -= 1
    faults += [f'channel {ch + 1}: note {key} left sounding' for (ch, key), count in sorted(sounding.items())
               if count and ch in repaired_channels and ch not in input_hangs]
    for t, (track_in, track_out) in enumerate(zip(before.tracks, after.tracks)):
        expected = [(tick, fields_but_time(msg)) for tick, msg in timed_messages(track_in)
                    if msg.type not in ('note_on', 'note_off')]
        matched = 0
        for tick, msg in timed_messages(track_out):
            if msg.type in ('note_on', 'note_off'):
                continue
            if matched < len(expected) and expected[matched] == (tick, fields_but_time(msg)):
                matched += 1
            elif not (msg.type == 'text' and msg.text == ''):
                faults.append(f'track {t}: {msg!r} at tick {tick} is not the input\'s next event')
                break
        if matched != len(expected):
            faults.append(f'track {t}: {len(expected) - matched} events other than notes missing or moved')
    return faults


def without_offsets(channels):
    """The report's channels with the collisions' byte offsets left out: mido does not tell them."""
    return [dict(channel, collision_details=[{k: v for k, v in detail.items() if k != 'offset'}
                                             for detail in channel['collision_details']])
            for channel in channels]


def read_with_mido(path):
    """mido's reading of the file, or the reason it cannot read it."""
    try:
        return mido.MidiFile(str(path)), None
    except (OSError, EOFError, ValueError, KeyError) as error:
        return None, f'mido cannot read it: {error}'


def message_fields(msg):
    return dict(vars(msg))


def fields_but_time(msg):
    return {k: v for k, v in vars(msg).items() if k != 'time'}


class SampleTotals:
    """Collisions and clamped notes over the public sample files, each under every settings."""

    def __init__(self):
        self.runs = 0
        self.collisions = 0
        self.clamped = 0
        self.runs_with_collisions = 0
        self.runs_with_clamped = 0

    def add(self, report):
        collisions = sum(channel['collisions'] for channel in report['channels'])
        clamped = sum(channel['clamped_low'] + channel['clamped_high'] for channel in report['channels'])
        self.runs += 1
        self.collisions += collisions
        self.clamped += clamped
        self.runs_with_collisions += collisions > 0
        self.runs_with_clamped += clamped > 0

    def line(self):
        return (f'sample files under the {len(SETTINGS)} settings ({self.runs} runs): '
                f'{self.collisions} collisions in {self.runs_with_collisions} runs, '
                f'{self.clamped} clamped notes in {self.runs_with_clamped} runs')


class CrossCheck:
    def __init__(self, converter, work):
        self.converter = converter
        self.work = work
        # Conversions run in parallel, one process per core; mido's reading stays in this thread.
        self.pool = concurrent.futures.ThreadPoolExecutor(os.cpu_count())
        self.failures = []
        self.notes_compared = 0
        self.messages_compared = 0
        self.running_status_files = 0
        self.reports_compared = 0
        self.sample_totals = SampleTotals()

    def fail(self, what):
        self.failures.append(what)

    def convert(self, source, settings, label, options):
        """The output's path, or why there is none."""
        output = self.work / f'{label}.{settings.name}.mid'
        result = subprocess.run([self.converter, '--force', *options, *settings.arguments(), str(source),
                                 str(output)], capture_output=True, text=True)
        if result.returncode != 0:
            return None, f'exit {result.returncode}: {result.stderr.strip()}'
        return output, None

    def report(self, source, settings, options):
        """The converter's report as JSON, or why there is none."""
        result = subprocess.run([self.converter, '--dry-run', '--report-format=json', *options, *settings.arguments(),
                                 str(source)], capture_output=True, text=True)
        if result.returncode != 0:
            return None, f'report: exit {result.returncode}: {result.stderr.strip()}'
        try:
            return json.loads(result.stdout), None
        except ValueError as error:
            return None, f'report: not JSON ({error}): {result.stdout[:200]!r}'

    def check_file(self, source, before, settings_list, label, length, running_status, sample=False):
        """Converts `source` with each settings and compares, and holds its report against mido's
        messages; `before` is mido's reading of it and `length` where its last track ends."""
        options = ['--running-status'] if running_status else []
        conversions = self.pool.map(lambda settings: self.convert(source, settings, label, options), settings_list)
        reports = self.pool.map(lambda settings: self.report(source, settings, options), settings_list)
        for settings, (output, error), (report, report_error) in zip(settings_list, conversions, reports):
            where = f'{label} [{settings.name}]'
            octaves = settings.octaves(before)
            repairs = RepairModel(before, settings, octaves) if settings.repaired_channels() else None
            if report_error:
                self.fail(f'{where}: {report_error}')
            else:
                self.compare_report(before, report, settings, where, sample, octaves,
                                    repairs.repaired if repairs else (0,) * 16,
                                    collisions_in_repaired_output(before, settings, octaves, repairs) if repairs
                                    else None)
            if error:
                self.fail(f'{where}: {error}')
                continue
            if repairs:
                self.compare_repaired(before, mido.MidiFile(str(output)), settings, where, octaves, repairs)
                continue
            if output.stat().st_size != length:
                self.fail(f'{where}: output has {output.stat().st_size} bytes, not {length}')
            self.compare(before, mido.MidiFile(str(output)), settings, where, octaves)
        if running_status:
            self.running_status_files += 1

    def compare_report(self, before, report, settings, where, sample, octaves, repaired, collisions_after):
        self.reports_compared += 1
        if report.get('stopped') is not None or report.get('stopped_at') is not None:
            return self.fail(f'{where}: the report stops: {report.get("stopped")} at {report.get("stopped_at")}')
        expected = expected_report(before, settings, octaves, repaired, collisions_after)
        for got, wanted in zip(without_offsets(report['channels']), expected):
            if got != wanted:
                differing = {k: (got.get(k), wanted[k]) for k in wanted if got.get(k) != wanted[k]}
                return self.fail(f'{where}: report of channel {wanted["channel"]} differs (report, mido): '
                                 f'{str(differing)[:400]}')
        if len(report['channels']) != 16:
            return self.fail(f'{where}: the report has {len(report["channels"])} channels')
        if sample and settings in SETTINGS:
            self.sample_totals.add(report)

    def compare(self, before, after, settings, where, octaves=NO_OCTAVES):
        if (before.type, before.ticks_per_beat, len(before.tracks)) != (after.type, after.ticks_per_beat,
                                                                         len(after.tracks)):
            return self.fail(f'{where}: header differs')
        for t, (track_in, track_out) in enumerate(zip(before.tracks, after.tracks)):
            if len(track_in) != len(track_out):
                return self.fail(f'{where}: track {t} has {len(track_out)} messages, not {len(track_in)}')
            for i, (msg_in, msg_out) in enumerate(zip(track_in, track_out)):
                self.messages_compared += 1
                expected = message_fields(msg_in)
                if msg_in.type in ('note_on', 'note_off'):
                    self.notes_compared += 1
                    expected['note'], expected['velocity'] = settings.remap(msg_in.channel, msg_in.note,
                                                                            msg_in.velocity, octaves)
                if message_fields(msg_out) != expected:
                    self.fail(f'{where}: track {t} message {i}: {msg_out!r}, expected from {msg_in!r}')

    def compare_repaired(self, before, after, settings, where, octaves, repairs):
        """Holds the output of a conversion that repairs collisions against the repairs worked out here,
        message by message, and against what any such output must be."""
        if (before.type, before.ticks_per_beat, len(before.tracks)) != (after.type, after.ticks_per_beat,
                                                                         len(after.tracks)):
            return self.fail(f'{where}: header differs')
        for fault in repair_faults(before, after, settings, octaves)[:5]:
            self.fail(f'{where}: {fault}')
        for t, (expected, track_out) in enumerate(zip(repairs.tracks(before), after.tracks)):
            if len(expected) != len(track_out):
                self.fail(f'{where}: track {t} has {len(track_out)} messages, not {len(expected)}')
                continue
            for i, (wanted, msg_out) in enumerate(zip(expected, track_out)):
                self.messages_compared += 1
                self.notes_compared += msg_out.type in ('note_on', 'note_off')
                if message_fields(msg_out) != wanted:
                    self.fail(f'{where}: track {t} message {i}: {msg_out!r}, expected {wanted}')
                    break


class Subject:
    """A file to convert: its path, mido's reading of it (None in a run only), the settings to convert
    it with, its label, where its last track ends, whether it uses running status, whether it is
    one of the public sample files."""

    def __init__(self, source, before, settings_list, label, length, running_status, sample):
        self.source = source
        self.before = before
        self.settings_list = settings_list
        self.label = label
        self.length = length
        self.running_status = running_status
        self.sample = sample


class BatchRun:
    """Every conversion and report of the subjects, made a batch at a time (one batch per settings
    and reading), each checked without a second reader."""

    def __init__(self, converter, work):
        self.converter = converter
        self.work = work
        self.failures = []
        self.conversions = 0
        self.reports = 0
        self.sample_totals = SampleTotals()

    def fail(self, what):
        self.failures.append(what)

    def run(self, subjects):
        batches = collections.defaultdict(list)
        for subject in subjects:
            for settings in subject.settings_list:
                batches[(settings, subject.running_status)].append(subject)
        for (settings, running_status), members in batches.items():
            self.run_batch(settings, running_status, members)

    def converter_run(self, arguments, what):
        """The converter's standard output, or None after a failure."""
        result = subprocess.run([self.converter, '-j', str(os.cpu_count()), *arguments],
                                capture_output=True, text=True)
        if result.returncode != 0:
            self.fail(f'{what}: exit {result.returncode}: {result.stderr.strip()[-600:]}')
            return None
        return result.stdout

    def run_batch(self, settings, running_status, members):
        name = settings.name + ('.running-status' if running_status else '')
        inputs, outputs = self.work / f'batch-in.{name}', self.work / f'batch-out.{name}'
        for folder in (inputs, outputs):
            shutil.rmtree(folder, ignore_errors=True)
            folder.mkdir()
        # Named by label: sample files in different folders can have the same name.
        for subject in members:
            (inputs / f'{subject.label}.mid').symlink_to(subject.source.resolve())
        sources = [str(inputs / f'{subject.label}.mid') for subject in members]
        options = [*(['--running-status'] if running_status else []), *settings.arguments()]
        what = f'batch of {len(members)} files [{name}]'
        if self.converter_run([*options, '--out-dir', str(outputs), *sources], what) is not None:
            for subject in members:
                output = outputs / f'{subject.label}.mid'
                if not output.exists():
                    self.fail(f'{subject.label} [{name}]: no output')
                elif not settings.repaired_channels() and output.stat().st_size != subject.length:
                    self.fail(f'{subject.label} [{name}]: output has {output.stat().st_size} bytes, '
                              f'not {subject.length}')
                self.conversions += 1
        lines = self.converter_run(['--dry-run', '--report-format=json', *options, *sources], f'report of {what}')
        if lines is None:
            return
        lines = lines.splitlines()
        if len(lines) != len(members):
            return self.fail(f'report of {what}: {len(lines)} lines')
        for subject, source, line in zip(members, sources, lines):
            self.check_report(line, source, subject, settings, f'{subject.label} [{name}]')

    def check_report(self, line, source, subject, settings, where):
        try:
            report = json.loads(line)
        except ValueError as error:
            return self.fail(f'{where}: report not JSON ({error}): {line[:200]!r}')
        self.reports += 1
        if report.get('file') != source:
            return self.fail(f'{where}: the report is of {report.get("file")}, not {source}')
        if report.get('stopped') is not None or report.get('stopped_at') is not None:
            return self.fail(f'{where}: the report stops: {report.get("stopped")} at {report.get("stopped_at")}')
        if len(report.get('channels', [])) != 16:
            return self.fail(f'{where}: the report has {len(report.get("channels", []))} channels')
        if subject.sample and settings in SETTINGS:
            self.sample_totals.add(report)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--convert', required=True, help='the varnel-convert program')
    parser.add_argument('--samples', required=True, help='folder of public MIDI files, searched recursively')
    parser.add_argument('--work', required=True, help='folder for generated and converted files')
    parser.add_argument('--generated', type=int, default=300, help='how many random files to generate')
    parser.add_argument('--seed', type=int, default=20240515)
    parser.add_argument('--run-only', action='store_true',
                        help='convert every file a batch at a time and check it without mido (for the sanitizers)')
    args = parser.parse_args()

    work = pathlib.Path(args.work)
    work.mkdir(parents=True, exist_ok=True)

    subjects = []
    samples = sorted(pathlib.Path(args.samples).rglob('*.mid'))
    checked_samples = 0
    for path in samples:
        data = path.read_bytes()
        parsed = None
        reason, length = why_not_followable(data)
        running_status = reason == 'running status'
        if running_status:
            reason, length = why_not_followable(data, running_status=True)
        if not reason:
            parsed, reason = read_with_mido(path)
        if reason:
            print(f'not cross-checked ({reason}): {path.name}')
            continue
        checked_samples += 1
        # Every other file, with each repair settings in turn: mido's reading of the outputs is most of the
        # time this takes.
        repairs = [REPAIR_SETTINGS[checked_samples // 2 % len(REPAIR_SETTINGS)]] if checked_samples % 2 else []
        scales = [SCALE_SETTINGS[checked_samples % len(SCALE_SETTINGS)]]
        subjects.append(Subject(path, parsed, [*SETTINGS, *repairs, *scales], f'sample-{checked_samples:03d}',
                                length, running_status, sample=True))

    rng = random.Random(args.seed)
    for n in range(args.generated):
        path = work / f'generated-{n:03d}.mid'
        running_status = n % 2 == 1
        data = GeneratedFile(rng, running_status).build()
        path.write_bytes(data)
        settings = [SETTINGS[n % len(SETTINGS)], SETTINGS[(n + 3) % len(SETTINGS)]]
        if n % 3 == 0:
            settings.append(REPAIR_SETTINGS[n // 3 % len(REPAIR_SETTINGS)])
        if n % 3 == 1:
            settings.append(SCALE_SETTINGS[n // 3 % len(SCALE_SETTINGS)])
        before = None if args.run_only else mido.MidiFile(str(path))
        subjects.append(Subject(path, before, settings, path.stem, len(data), running_status, sample=False))

    files = f'{checked_samples} of {len(samples)} sample files and {args.generated} generated files'
    if args.run_only:
        check = BatchRun(args.convert, work)
        check.run(subjects)
        print(f'{files}, {len(SETTINGS)} settings, {len(REPAIR_SETTINGS)} with repairs and {len(SCALE_SETTINGS)} '
              f'with scales, a batch at a time, '
              f'without mido: {check.conversions} conversions and {check.reports} reports checked')
        done = check.conversions
    else:
        check = CrossCheck(args.convert, work)
        for subject in subjects:
            check.check_file(subject.source, subject.before, subject.settings_list, subject.label, subject.length,
                             subject.running_status, subject.sample)
        print(f'{files}, {len(SETTINGS)} settings, {len(REPAIR_SETTINGS)} with repairs and {len(SCALE_SETTINGS)} '
              f'with scales: '
              f'{check.messages_compared} messages compared, {check.notes_compared} of them note events; '
              f'{check.running_status_files} files read with running status; {check.reports_compared} reports '
              f'compared')
        done = check.notes_compared
    print(check.sample_totals.line())
    for failure in check.failures[:30]:
        print('MISMATCH', failure)
    if check.failures:
        print(f'{len(check.failures)} disagreements')
        return 1
    if checked_samples == 0 or done == 0:
        print('nothing was compared: wrong samples folder?')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
