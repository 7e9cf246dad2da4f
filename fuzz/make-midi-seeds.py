#!/usr/bin/env python3
"""Writes the MIDI seeds of the fuzz target (fuzz/corpus/midi) and its
regression inputs (fuzz/regress/midi): small files that reach each part of
the format, and the damaged files that once stopped or misled a reader.

usage: fuzz/make-midi-seeds.py   (from the source folder; rewrites both)
"""
import pathlib
import struct


def number(v):
    """A variable-length number."""
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def header(fmt, tracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, tracks, division)


def track(body, end=True):
    if end:
        body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def ev(delta, data):
    return number(delta) + bytes(data)


EOT = b"\x00\xff\x2f\x00"
seeds = {
    # Type 0: notes, a controller, pitch bend, channel pressure, program change.
    "type0-notes.mid": header(0, 1, 96) + track(
        ev(0, [0xC0, 5]) + ev(0, [0x90, 60, 100]) + ev(48, [0xB0, 74, 64]) + ev(0, [0xE0, 0, 64])
        + ev(0, [0xD0, 30]) + ev(48, [0x80, 60, 0])),
    # Running status, and note-ons of velocity 0 as note-offs.
    "running-status.mid": header(0, 1, 480) + track(
        ev(0, [0x90, 60, 90]) + ev(120, [62, 90]) + ev(120, [60, 0]) + ev(0, [62, 0]) + ev(240, [0xA0, 64, 10])),
    # Type 1: a tempo map in the first track, notes in two more.
    "type1-tempo-map.mid": header(1, 3, 96)
    + track(ev(0, [0xFF, 0x51, 3, 0x07, 0xA1, 0x20]) + ev(0, [0xFF, 0x58, 4, 4, 2, 24, 8])
            + ev(192, [0xFF, 0x51, 3, 0x03, 0xD0, 0x90]) + ev(96, [0xFF, 0x51, 3, 0x0F, 0x42, 0x40]))
    + track(ev(0, [0xFF, 0x03, 4]) + b"lead" + ev(0, [0x90, 64, 80]) + ev(288, [0x80, 64, 0]) + ev(0, [0x90, 67, 80])
            + ev(96, [0x80, 67, 0]))
    + track(ev(96, [0x91, 48, 70]) + ev(192, [0x81, 48, 0]) + ev(0, [0x91, 50, 70]) + ev(96, [0x81, 50, 0])),
    # System exclusive in one packet and in parts (F0 then F7 continuations), an F7 escape.
    "sysex-escapes.mid": header(0, 1, 96) + track(
        ev(0, [0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7]) + ev(0, [0x90, 60, 100]) + ev(10, [0xF0, 2, 0x43, 0x12])
        + ev(10, [0xF7, 3, 0x00, 0x01, 0xF7]) + ev(10, [0xF7, 2, 0xF3, 0x01]) + ev(10, [0x80, 60, 0])),
    # SMPTE time: 25 frames a second, 40 ticks a frame (a millisecond a tick).
    "smpte.mid": header(0, 1, 0xE728) + track(ev(500, [0x90, 60, 100]) + ev(500, [0x80, 60, 0])),
    # Every meta event of fixed length, text events, an unknown chunk between tracks.
    "meta-events.mid": header(1, 2, 96)
    + track(ev(0, [0xFF, 0x00, 2, 0, 1]) + ev(0, [0xFF, 0x20, 1, 0]) + ev(0, [0xFF, 0x21, 1, 0])
            + ev(0, [0xFF, 0x54, 5, 96, 0, 0, 0, 0]) + ev(0, [0xFF, 0x59, 2, 0xFE, 0]) + ev(0, [0xFF, 0x7F, 3, 0, 0, 0x41])
            + ev(0, [0xFF, 0x01, 0]) + ev(0, [0xFF, 0x05, 3]) + b"la\n")
    + b"XFIH" + struct.pack(">I", 3) + b"abc"
    + track(ev(0, [0x9F, 36, 127]) + ev(24, [0x8F, 36, 64])),
}
regress = {
    # A track without an End-of-Track event: it ends at its chunk's end.
    "no-end-of-track.mid": header(0, 1, 96) + track(ev(0, [0x90, 60, 64]), end=False),
    # An F7 escape, then running status is gone: a data byte after it is an error.
    "running-status-after-sysex.mid": header(0, 1, 96) + track(
        ev(0, [0x90, 60, 64]) + ev(0, [0xF0, 1, 0xF7]) + ev(10, [60, 0])),
    "f7-escape.mid": header(0, 1, 96) + track(ev(0, [0xF7, 2, 0xF8, 0xFA]) + ev(0, [0x90, 60, 64]) + ev(10, [0x80, 60, 0])),
    # Tick sums past 2^31: sixteen deltas of 0x0FFFFFFF.
    "tick-sum-past-2-31.mid": header(0, 1, 0x7FFF) + track(
        b"".join(ev(0x0FFFFFFF, [0xFF, 0x01, 0]) for _ in range(16)) + ev(0, [0x90, 60, 64])),
    # A note-off 0x0FFFFFFF ticks after its note-on: 16 days at 120 a minute.
    "note-off-16-days.mid": header(0, 1, 96) + track(ev(0, [0x90, 60, 64]) + ev(0x0FFFFFFF, [0x80, 60, 0])),
    "tempo-length-0.mid": header(0, 1, 96) + track(ev(0, [0xFF, 0x51, 0]) + ev(0, [0x90, 60, 64]) + ev(96, [0x80, 60, 0])),
    "tempo-length-1.mid": header(0, 1, 96) + track(ev(0, [0xFF, 0x51, 1, 0x20]) + ev(0, [0x90, 60, 64]) + ev(96, [0x80, 60, 0])),
    # A delta time of five bytes, a meta length past the track, a system status.
    "five-byte-number.mid": header(0, 1, 96) + track(b"\x81\x81\x81\x81\x01\x90\x3c\x40"),
    "meta-past-track.mid": header(0, 1, 96) + track(b"\x00\xff\x01\x7f\x41", end=False),
    "system-status.mid": header(0, 1, 96) + track(ev(0, [0xF2, 0, 0])),
    "type2.mid": header(2, 1, 96) + track(ev(0, [0x90, 60, 64])),
    "cut-in-message.mid": header(0, 1, 96) + track(ev(0, [0x90, 60]), end=False),
}
root = pathlib.Path("fuzz")
for folder, files in (("corpus/midi", seeds), ("regress/midi", regress)):
    d = root / folder
    d.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (d / name).write_bytes(data)
