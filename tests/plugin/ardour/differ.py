#!/usr/bin/env python3
"""How two Ardour exports of one session differ, when they do.

Headless Ardour under load has been seen to get two things wrong on its own
side: its whole timeline moved by a few frames (the plug-in's events and
transport positions come that much earlier or later), and a note of the
region never sent to the plug-in (that export silent where the other
sounds).  Any other difference is the plug-in's.

usage: differ.py A.wav B.wav
exit: 0 identical, 2 one of the host's faults above (worth another try),
      1 any other difference
"""
import array
import sys
import wave


def frames(path):
    w = wave.open(path)
    ch = w.getnchannels()
    x = array.array("h", w.readframes(w.getnframes()))
    return [tuple(x[i:i + ch]) for i in range(0, len(x), ch)], w.getframerate()


def main() -> int:
    a, rate = frames(sys.argv[1])
    b, _ = frames(sys.argv[2])
    if a == b:
        return 0
    n = min(len(a), len(b))
    first = next((i for i in range(n) if a[i] != b[i]), n)
    silent = (0,) * len(a[0]) if a else ()
    for s in range(1, 257):
        for x, y in ((a, b), (b, a)):
            if x[s:n] == y[:n - s] and any(v != silent for v in y[:n - s]):
                print(f"differ.py: one export is the other moved by {s} frames (the host's timeline)")
                return 2
    span = rate // 5
    for x, y in ((a, b), (b, a)):
        if all(v == silent for v in x[first:first + span]) and any(v != silent for v in y[first:first + span]):
            print(f"differ.py: one export falls silent at frame {first} where the other sounds (a note the host did not send)")
            return 2
    print(f"differ.py: the exports part at frame {first} of {n}: {a[first:first + 4]} against {b[first:first + 4]}")
    for s in range(1, 257):
        for x, y, which in ((a, b, "first"), (b, a, "second")):
            if x[first + s:first + s + span] == y[first:first + span]:
                print(f"differ.py: from there the {which} is the other moved {s} frames later for at least {span} frames")
    last = max(i for i in range(n) if a[i] != b[i])
    print(f"differ.py: the last frame that differs is {last}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
