#!/usr/bin/env python3
"""Writes the fuzz corpus's seed inputs.

Each input is an 84-byte block that chooses the settings and the streams'
behaviour (see FuzzCase.cpp), followed by the file. seeds/ gets files
written here byte by byte, each showing one rule of the pass, and the
project's own sample; edge-cases/ gets the small public edge-case files,
with their licence beside them.

    fuzz/make_seeds.py [EDGE_CASE_FOLDER]   (default: tests/data/midi/edge-cases)
"""
import pathlib
import random
import shutil
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
BLOCK_SIZE = 84


LEAD_STEP = 513


def block(slopes=(), bases=(), shifts=(), mutes=(), shift_on=(), read_chunk=0, write_limit=None,
          close_fails=False, lead_steps=0):
    """slopes/bases: {channel: (mantissa offset from the default, exponent code)};
    shifts: {pitch class: signed byte}; 127 and -128 are the extremes;
    lead_steps: zero bytes put before the file, in steps of LEAD_STEP (0-127)."""
    b = bytearray(BLOCK_SIZE)
    for offset, table in ((0, dict(slopes)), (32, dict(bases))):
        for ch, (mantissa, exponent) in table.items():
            b[offset + 2 * ch] = mantissa & 0xFF
            b[offset + 2 * ch + 1] = exponent & 0xFF
    for pc, shift in dict(shifts).items():
        b[64 + pc] = shift & 0xFF
    for offset, channels in ((76, mutes), (78, shift_on)):
        bits = sum(1 << ch for ch in channels)
        b[offset:offset + 2] = bits.to_bytes(2, 'little')
    b[80] = read_chunk
    b[81:83] = (0 if write_limit is None else write_limit + 1).to_bytes(2, 'big')
    b[83] = lead_steps << 1 | (1 if close_fails else 0)
    return bytes(b)


DEFAULTS = block()


def hexbytes(text):
    """Hex bytes with '#' comments to the end of a line."""
    return bytes.fromhex(''.join(line.split('#')[0] for line in text.splitlines()))


HEADER_ONE_TRACK = '4D 54 68 64  00 00 00 06  00 00  00 01  00 60'  # MThd, length 6, format 0, 1 track, 96

WORKED = hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 0C    # MTrk, 12 bytes
00 90 3C 40                 # note-on ch0 C4
60 80 3C 00                 # note-off ch0 C4
00 FF 2F 00                 # end of track
''')

ALL_CHANNELS = hexbytes('4D 54 68 64  00 00 00 06  00 00  00 01  00 60  4D 54 72 6B  00 00 00 44') + b''.join(
    bytes([0x00, 0x90 | ch, 40 + 5 * ch, 0x40 + ch]) for ch in range(16)) + hexbytes('00 FF 2F 00')

# Every channel mirrored around its own base, some muted: running-status
# events rewritten with the wrong channel's rule show in the output.
MIRRORED = block(slopes={ch: (-2, 0) for ch in range(16)}, bases={ch: (ch - 8, 0) for ch in range(16)},
                 mutes=range(3, 16, 4))


def running_status_track(size, seed=14):
    """One track of about `size` bytes the way sequencers write running status:
    notes, controllers, pitch bends and program changes on a few channels,
    repeated statuses left out (also across texts), deltas of one to three bytes."""
    rng = random.Random(seed)
    events, status = bytearray(), 0
    while len(events) < size:
        roll = rng.random()
        delta = rng.choice([0, 0, 0, rng.randrange(1, 128), rng.randrange(128, 1 << 14), rng.randrange(1 << 14, 1 << 21)])
        groups = [delta & 0x7F]
        while delta >> 7:
            delta >>= 7
            groups.insert(0, 0x80 | (delta & 0x7F))
        events += bytes(groups)
        if roll < 0.02:
            events += bytes([0xFF, 0x01, 3]) + b'abc'
            continue
        channel = rng.choice([0, 0, 0, 1, 9])
        kind, data = rng.choice([(0x90, 2)] * 8 + [(0x80, 2), (0xB0, 2), (0xE0, 2), (0xC0, 1), (0xD0, 1)])
        if kind | channel != status:
            events.append(kind | channel)
            status = kind | channel
        events += bytes(rng.randrange(128) for _ in range(data))
    events += hexbytes('00 FF 2F 00')
    return hexbytes(HEADER_ONE_TRACK) + b'MTrk' + len(events).to_bytes(4, 'big') + events


SEEDS = {
    'worked-example': DEFAULTS + WORKED,
    'worked-example-mirrored-muted': block(slopes={0: (-2, 0)}, bases={0: (2, 0)}, mutes=[0]) + WORKED,
    'all-channels-fractional-shifted': block(
        slopes={ch: (ch - 6, -1) for ch in range(16)}, bases={ch: (ch * 3, 0) for ch in range(16)},
        shifts={pc: pc - 6 for pc in range(12)}, shift_on=range(0, 16, 2), mutes=[3, 7]) + ALL_CHANNELS,
    'all-channels-absurd': block(
        slopes={0: (0, 127), 1: (-2, 127), 2: (0, -128), 3: (100, 90), 4: (-100, -90)},
        bases={0: (-61, 127), 1: (0, 127), 5: (67, 127)},
        shifts={0: 127, 1: -128, 2: 127, 11: -128}, shift_on=range(16)) + ALL_CHANNELS,
    'one-byte-reads': block(read_chunk=1) + WORKED,
    'disk-full-in-track': block(write_limit=20) + WORKED,
    'close-fails': block(close_fails=True) + WORKED,
    # With 127 lead steps and 360 more zero bytes the first note byte is the
    # 65536th byte of the input: a note event across a 64 KB boundary.
    'note-across-64k-boundary': block(lead_steps=127) + bytes(65535 - 127 * LEAD_STEP - 24) + WORKED,
    'bytes-before-header-and-after-last-track': DEFAULTS + hexbytes('''
52 49 46 46  00 00 00 00    # a wrapper's bytes before the header are copied
''' + HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 04  00 FF 2F 00
DE AD BE EF                 # after the last track: not copied
'''),
    'header-length-8': DEFAULTS + hexbytes('''
4D 54 68 64  00 00 00 08  00 01  00 01  01 E0  AA BB   # two extra header bytes
4D 54 72 6B  00 00 00 04  00 FF 2F 00
'''),
    'foreign-chunk-between-tracks': DEFAULTS + hexbytes('''
4D 54 68 64  00 00 00 06  00 01  00 02  00 60
4D 54 72 6B  00 00 00 04  00 FF 2F 00
58 59 5A 57  00 00 00 03  01 02 03     # chunk "XYZW", copied by the search
4D 54 72 6B  00 00 00 08  00 91 40 7F  00 FF 2F 00
'''),
    'division-e728': DEFAULTS + hexbytes('''
4D 54 68 64  00 00 00 06  00 00  00 01  E7 28   # time-code division, logged as 59176
4D 54 72 6B  00 00 00 04  00 FF 2F 00
'''),
    'meta-two-byte-length': DEFAULTS + hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 D1    # 209 bytes
00 FF 01 81 48''' + ' 41' * 200 + '''  # text of 200 bytes
00 FF 2F 00
'''),
    'sysex-f0-and-f7': DEFAULTS + hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 15
00 F0 03 7E 7F F7           # system exclusive
00 F7 02 43 F7              # escaped/continued, copied the same way
00 C5 10  00 D5 20          # program change, channel pressure
00 FF 2F 00
'''),
    'track-count-0': DEFAULTS + hexbytes('''
4D 54 68 64  00 00 00 06  00 00  00 00  00 60   # no tracks: the pass ends here
4D 54 72 6B  00 00 00 04  00 FF 2F 00
'''),
    'running-status': DEFAULTS + hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 0C
00 90 3C 40
60 3C 00                    # running status: stops after 3C is written
00 FF 2F 00
'''),
    'running-status-across-meta-sysex-and-kinds': MIRRORED + hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 2F
00 90 3C 40                 # note-on ch0
10 3E 40                    # running status
00 FF 01 02 41 42           # a text keeps 90 in force
10 40 40                    # running status after the text
00 F0 02 7E F7              # so does a system-exclusive event
10 3C 00                    # running status after it
00 C3 05  00 06             # program change ch3 and one running: one data byte each
00 B3 07 64  00 0A 40       # controller ch3 and one running
00 93 30 50  00 31 51       # note-on ch3 and one running
00 FF 2F 00
'''),
    'running-status-not-across-tracks': MIRRORED + hexbytes('''
4D 54 68 64  00 00 00 06  00 01  00 02  00 60
4D 54 72 6B  00 00 00 0B  00 92 3C 40  10 3E 40  00 FF 2F 00
4D 54 72 6B  00 00 00 07  00 3C 40  00 FF 2F 00   # no status in force yet: stops
'''),
    'running-status-long-track': MIRRORED + running_status_track(20000),
    'note-on-cut-after-note': DEFAULTS + hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 0C
00 90 3C                    # the velocity is missing: 3C is not written
'''),
    'program-change-cut-at-declared-end': DEFAULTS + hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 03
00 C0                       # the file ends where the data byte would end the track
'''),
    'delta-of-five-bytes': DEFAULTS + hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 0C
81 82 83 84 05 90 3C 40     # a fourth byte with bit 7 set
'''),
    'system-message-f1': DEFAULTS + hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 0C
00 A0 3C 40  00 F1 05       # 241 is logged, then the stop
'''),
    'track-longer-than-declared': DEFAULTS + hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 06
00 90 3C 40  00 80 3C 00    # the second event passes the length of 6
'''),
    'note-bytes-above-127': block(slopes={9: (-2, 0)}) + hexbytes(HEADER_ONE_TRACK + '''
4D 54 72 6B  00 00 00 0C
00 99 FF FF  00 89 80 80    # note bytes out of range are still remapped
00 FF 2F 00
'''),
}


def main():
    edge_cases = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / 'tests/data/midi/edge-cases')
    seeds = HERE / 'corpus/seeds'
    seeds.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (seeds / name).write_bytes(data)
    (seeds / 'sample-c-major-scale').write_bytes(DEFAULTS + (ROOT / 'samples/c-major-scale.mid').read_bytes())

    copies = HERE / 'corpus/edge-cases'
    copies.mkdir(parents=True, exist_ok=True)
    for path in sorted(edge_cases.glob('*.mid')):
        if path.stat().st_size <= 4096:
            (copies / path.stem).write_bytes(DEFAULTS + path.read_bytes())
    shutil.copyfile(edge_cases / 'LICENSE.md', copies / 'LICENSE.md')


if __name__ == '__main__':
    main()
