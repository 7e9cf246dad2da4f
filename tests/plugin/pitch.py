#!/usr/bin/env python3
"""The pitch and the peak of the first note in a 16-bit WAV file's first channel.

usage: pitch.py FILE.wav EXPECTED_HZ TOLERANCE  (exit 1 when the pitch is off or the file silent)
"""
import array
import sys
import wave


def main() -> int:
    path, expected, tolerance = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    w = wave.open(path)
    rate, channels = w.getframerate(), w.getnchannels()
    if w.getsampwidth() != 2:
        print(f"pitch.py: {path} is not 16-bit PCM")
        return 1
    samples = array.array("h", w.readframes(w.getnframes()))[0::channels]
    x = [s / 32768.0 for s in samples]
    peak = max((abs(v) for v in x), default=0.0)
    if peak < 0.01:
        print(f"pitch.py: {path} is silent (peak {peak})")
        return 1
    onset = next(i for i, v in enumerate(x) if abs(v) > 0.3 * peak)
    win = x[onset + rate // 20: onset + rate // 20 + rate // 10]
    lags = range(rate // 2000, rate // 60)
    r = [sum(win[n] * win[n + lag] for n in range(len(win) - lag)) / (len(win) - lag) for lag in lags]
    best = max(r)
    # The first lag whose correlation is a local maximum near the best: the period.
    for k in range(1, len(r) - 1):
        if r[k] >= 0.85 * best and r[k] >= r[k - 1] and r[k] >= r[k + 1]:
            lag = lags[k]
            # parabolic interpolation between the neighbours
            a, b, c = r[k - 1], r[k], r[k + 1]
            shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
            hz = rate / (lag + shift)
            break
    else:
        print("pitch.py: no period found")
        return 1
    ok = abs(hz - expected) <= tolerance * expected and peak < 1.0
    print(f"pitch.py: {hz:.2f} Hz (expected {expected:.2f} ± {100 * tolerance:.1f} %), peak {peak:.3f}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
