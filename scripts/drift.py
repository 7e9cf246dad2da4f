#!/usr/bin/env python3
"""Measures the subsonic drift of each channel of a rendered file.

    build/bin/plovex render PATCH.toml -o out.wav --sample-format double
    python3 scripts/drift.py out.wav

The drift is what a 50 ms moving average run twice lets through (its first
null lies at 20 Hz, so what passes is the content below about 10 Hz): the
slow swing of a whole network on its centring springs.  Prints, per channel,
the drift's level against the whole signal (RMS, dB) and its largest value.
Needs only Python 3's standard library.
"""

import math
import sys

from partials import read_wav


def moving_average(x, n):
    """Centred running mean over n samples, the ends averaged over what there is."""
    out, total, half = [], 0.0, n // 2
    prefix = [0.0]
    for v in x:
        total += v
        prefix.append(total)
    for i in range(len(x)):
        lo, hi = max(0, i - half), min(len(x), i + half + 1)
        out.append((prefix[hi] - prefix[lo]) / (hi - lo))
    return out


def rms(x):
    return math.sqrt(sum(v * v for v in x) / len(x)) if x else 0.0


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rate, channels, samples = read_wav(sys.argv[1])
    window = int(rate * 0.05)
    for c in range(channels):
        x = samples[c::channels]
        slow = moving_average(moving_average(x, window), window)
        whole, drift = rms(x), rms(slow)
        level = 20 * math.log10(drift / whole) if drift > 0 and whole > 0 else float("-inf")
        print(f"channel {c + 1}: drift {level:.1f} dB of the signal, largest {max(abs(v) for v in slow):.4f}")


if __name__ == "__main__":
    main()
