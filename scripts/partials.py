#!/usr/bin/env python3
"""Prints the strongest partials of each channel of a rendered file.

    build/bin/plovex render PATCH.toml -o out.wav --sample-format double
    python3 scripts/partials.py out.wav [--from 1.0] [--count 5]

Reads a WAV file of 64-bit floating samples, takes 65536 frames of each
channel from the given time on (Hann window) and lists the strongest spectral
peaks, their frequency refined by fitting a parabola through the log
magnitudes around each peak.  Needs only Python 3's standard library.
"""

import argparse
import array
import cmath
import math
import struct
import sys

N = 65536


def read_wav(path):
    """(sample rate, channels, interleaved samples) of a 64-bit float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    pos, rate, channels, samples = 12, None, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if bits != 64:
                sys.exit(f"{path}: {bits}-bit samples; render with --sample-format double")
        elif tag == b"data":
            samples = array.array("d")
            samples.frombytes(body[:len(body) - len(body) % 8])
            if sys.byteorder != "little":
                samples.byteswap()
        pos += 8 + size + (size & 1)
    if samples is None or rate is None:
        sys.exit(f"{path}: not a WAV file of 64-bit samples")
    return rate, channels, samples


def fft(x):
    """Iterative radix-2 transform of a list of complex numbers (len a power of 2)."""
    n = len(x)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            x[i], x[j] = x[j], x[i]
    size = 2
    while size <= n:
        w = cmath.exp(-2j * math.pi / size)
        half = size // 2
        twiddles = [w ** k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                a, b = x[start + k], x[start + k + half] * twiddles[k]
                x[start + k], x[start + k + half] = a + b, a - b
        size *= 2
    return x


def partials(frames, rate, count):
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / (N - 1)) for i in range(N)]
    spectrum = fft([complex(s * w) for s, w in zip(frames, window)])
    mag = [abs(c) + 1e-300 for c in spectrum[:N // 2]]
    peaks = [k for k in range(2, N // 2 - 1) if mag[k] > mag[k - 1] and mag[k] >= mag[k + 1]]
    peaks.sort(key=lambda k: mag[k], reverse=True)
    top = mag[peaks[0]] if peaks else 1.0
    out = []
    for k in peaks[:count]:
        a, b, c = (math.log(mag[k + d]) for d in (-1, 0, 1))
        shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0.0
        out.append(((k + shift) * rate / N, 20 * math.log10(mag[k] / top)))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("file")
    ap.add_argument("--from", dest="start", type=float, default=1.0, help="seconds into the file")
    ap.add_argument("--count", type=int, default=5)
    args = ap.parse_args()
    rate, channels, samples = read_wav(args.file)
    first = int(args.start * rate)
    for ch in range(channels):
        frames = samples[first * channels + ch::channels][:N]
        if len(frames) < N:
            sys.exit(f"{args.file}: fewer than {N} frames after {args.start} s")
        found = ", ".join(f"{f:.1f} Hz ({db:+.1f} dB)" for f, db in partials(frames, rate, args.count))
        print(f"channel {ch + 1}: {found}")


if __name__ == "__main__":
    main()
