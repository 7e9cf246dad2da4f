#!/usr/bin/env python3
"""An Ardour export of the test session: A4 at 1 s (the second added note),
quieter by the automation after 1.6 s.

usage: check.py FILE.wav
"""
import array
import sys
import wave


def main() -> int:
    w = wave.open(sys.argv[1])
    sr, ch = w.getframerate(), w.getnchannels()
    x = array.array("h", w.readframes(w.getnframes()))[0::ch]

    def peak(a, b):
        return max((abs(v) for v in x[int(a * sr):int(b * sr)]), default=0) / 32768

    before, after = peak(1.0, 1.5), peak(1.8, 2.0)
    print(f"check.py: peak {before:.4f} before the automation, {after:.4f} after")
    if not before > 0.05:
        print("check.py: no sound at 1 s")
        return 1
    # Without the automation the tail is at about a tenth of the note's
    # peak; -20 dB takes it to a hundredth.
    if not after < 0.03 * before:
        print("check.py: the automation is not heard")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
