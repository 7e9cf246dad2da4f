#!/usr/bin/env python3
"""Finds, by rendering, where a scanned-synthesis network stops being stable.

For every case it writes a small patch, renders it with the real plovex
command to 64-bit samples, and calls the render unstable when a sample is not
finite or the peak passes LIMIT.  A bisection on the swept value (stiffness
k_f, or damping) gives the largest stable value; the theory column is the
bound of the update's step (see docs/opcodes.md, "Stability").

    python3 scripts/stability.py [--plovex build/bin/plovex] [--jobs 4]

Prints markdown tables; docs/opcodes.md holds the figures of one run.
Needs only Python 3's standard library.
"""

import argparse
import concurrent.futures
import math
import os
import subprocess
import tempfile

from partials import read_wav

SR = 44100
DUR = 4.0          # seconds per render: the length of a long note
LIMIT = 100.0      # a struck network of these examples peaks near 0.3
CENTRING = 0.01
DAMPING = -0.005
RATES = [1.0 / SR, 0.0005, 0.001, 0.005, 0.01, 0.05]
MASSES = [0.25, 1.0, 4.0]
STEPS = 16         # bisection steps: about 0.05 % of the value


def fill(number, n, value):
    return f'[table.{number}]\ngen = "fill"\nsize = {n}\nvalue = {value!r}\n'


def tables(n, mass, centring, damping, springs):
    """The shared tables of every case; `springs` is table 4."""
    return "\n".join([
        f"[options]\nsr = {SR}\nksmps = 32\nduration = {DUR}\n",
        fill(1, n, 0.0), fill(2, n, mass),
        '[table.3]\ngen = "sine"\nsize = 16\npartials = [1.0]\n',
        f"[table.4]\n{springs}\n",
        fill(5, n, centring), fill(6, n, damping),
        f'[table.7]\ngen = "range"\nsize = {n}\nstart = 0\nstep = 1\n'])


def patch(kind, n, mass, kf, rate, centring=CENTRING, damping=DAMPING, breath=0.001):
    """A struck network with a breath of noise (which seeds every mode),
    read by one scanner."""
    if kind == "scanu-ring":
        springs = f'gen = "ring"\nmasses = {n}\nvalue = 1.0'
        net = f"scanu(-3, {rate!r}, 1, 2, 4, 5, 6, 1, {kf!r}, 1, 1, 0.3, 0.7, 0, 0, abreath, 0, 1)"
        scan = "scans"
    elif kind == "xscanu-table":
        # The values are never read: any table of n * n values joins every pair.
        springs = f'gen = "fill"\nsize = {n * n}\nvalue = 0.0'
        net = f"xscanu(-3, {rate!r}, 1, 2, 4, 5, 6, 1, {kf!r}, 1, 1, 0.3, 0.7, 0, 0, abreath, 0, 1)"
        scan = "xscans"
    else:
        raise ValueError(kind)
    return tables(n, mass, centring, damping, springs) + f"""
[instr.net]
code = '''
abreath = noise({breath!r}, 5)
{net}
asig = {scan}(0.5, 110, 7, 1, 4)
out(asig)
'''

[[note]]
instr = "net"
start = 0
dur = {DUR}
"""


def read_doubles(path):
    return read_wav(path)[2]


def stable(plovex, text):
    """True when the patch renders finite and below LIMIT throughout."""
    with tempfile.TemporaryDirectory() as d:
        toml, wav = os.path.join(d, "p.toml"), os.path.join(d, "p.wav")
        with open(toml, "w") as f:
            f.write(text)
        r = subprocess.run([plovex, "render", toml, "-o", wav, "-q", "--sample-format", "double"],
                           capture_output=True, text=True)
        if r.returncode not in (0, 3):
            raise RuntimeError(f"plovex failed ({r.returncode}): {r.stderr}")
        peak = 0.0
        for x in read_doubles(wav):
            if not math.isfinite(x):
                return False
            peak = max(peak, abs(x))
        return peak < LIMIT


def largest_stable(plovex, make, lo, hi):
    """Bisection (on a log scale) between a stable `lo` and an unstable `hi`."""
    if not stable(plovex, make(lo)):
        return None
    if stable(plovex, make(hi)):
        return math.inf
    for _ in range(STEPS):
        mid = math.sqrt(lo * hi)
        if stable(plovex, make(mid)):
            lo = mid
        else:
            hi = mid
    return lo


def fmt(v):
    if v is None:
        return "never"
    if v == math.inf:
        return "beyond the sweep"
    return f"{v:.3g}"


def rate_name(rate):
    return "1 / sr (every sample)" if rate == 1.0 / SR else f"{rate:g} s ({rate * SR:g} samples)"


def stiffness_by_rate(plovex, pool):
    """Dense ring of 128 masses: largest k_f against mass and update rate."""
    n = 128
    jobs = {(rate, m): pool.submit(largest_stable, plovex,
                                   lambda kf, rate=rate, m=m: patch("scanu-ring", n, m, kf, rate), 1e-3, 100.0 * m)
            for rate in RATES for m in MASSES}
    print(f"### scanu, ring of {n} masses (ring table value 1): largest stable k_f\n")
    print("| i_rate | " + " | ".join(f"mass {m:g}" for m in MASSES) + " |")
    print("|---|" + "---|" * len(MASSES))
    for rate in RATES:
        print(f"| {rate_name(rate)} | " + " | ".join(fmt(jobs[(rate, m)].result()) for m in MASSES) + " |")
    print("| theory: m − (c − 2d)/4 | " + " | ".join(f"{m - (CENTRING - 2 * DAMPING) / 4:.3g}" for m in MASSES) + " |")
    print()


def stiffness_by_size(plovex, pool):
    """xscanu joined by a table (every pair): largest k_f against size."""
    rate, sizes = 0.005, [8, 16, 32, 64]
    jobs = {(n, m): pool.submit(largest_stable, plovex,
                                lambda kf, n=n, m=m: patch("xscanu-table", n, m, kf, rate), 1e-4, 100.0 * m)
            for n in sizes for m in MASSES}
    print(f"### xscanu, every pair joined (a table as i_f), i_rate {rate:g}: largest stable k_f\n")
    print("| masses | " + " | ".join(f"mass {m:g}" for m in MASSES) + " | theory for mass 1: (4 − c + 2d)/len |")
    print("|---|" + "---|" * (len(MASSES) + 1))
    for n in sizes:
        print(f"| {n} | " + " | ".join(fmt(jobs[(n, m)].result()) for m in MASSES) +
              f" | {(4 - CENTRING + 2 * DAMPING) / n:.3g} |")
    print()


def damping_limits(plovex, pool):
    """Dense ring, k_f 0.1, mass 1: how much damping, and of which sign."""
    rate, n, kf = 0.005, 128, 0.1
    # Most negative stable damping: bisection on its magnitude.
    heavy = pool.submit(largest_stable, plovex,
                        lambda d: patch("scanu-ring", n, 1.0, kf, rate, damping=-d), 1e-3, 10.0)
    # The level's slope over the note (struck, no breath), against the
    # step's own decay per update.
    slopes = {d: pool.submit(slope_db_per_s, plovex, patch("scanu-ring", n, 1.0, kf, rate, damping=d, breath=0.0))
              for d in [-0.02, -0.005, 0.0, 0.005, 0.02]}
    print(f"### Damping, scanu ring of {n}, mass 1, k_f {kf:g}, i_rate {rate:g}\n")
    print(f"Most negative stable damping: {-heavy.result():.3g} "
          f"(theory: −(4 − 4·k_f − c)/2 = {-(4 - 4 * kf - CENTRING) / 2:.3g})\n")
    print("| damping | level change, measured (dB/s) | theory: 10·log10(1 + d/m) / i_rate |")
    print("|---|---|---|")
    for d, job in slopes.items():
        print(f"| {d:+g} | {job.result()} | {10 * math.log10(1 + d) / rate:+.3g} |")
    print()


def slope_db_per_s(plovex, text):
    """The level's slope from the peak of second 1 to the peak of second 3
    (the first second is left out: the strike is still spreading)."""
    with tempfile.TemporaryDirectory() as dr:
        toml, wav = os.path.join(dr, "p.toml"), os.path.join(dr, "p.wav")
        with open(toml, "w") as f:
            f.write(text)
        subprocess.run([plovex, "render", toml, "-o", wav, "-q", "--sample-format", "double"], capture_output=True)
        s = read_doubles(wav)
        early = max(abs(x) for x in s[SR:2 * SR])
        late = max(abs(x) for x in s[3 * SR:4 * SR])
        if not math.isfinite(late):
            return "not finite"
        return f"{20 * math.log10(late / early) / 2:+.3g}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--plovex", default="build/bin/plovex")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", choices=["rate", "size", "damping"])
    args = ap.parse_args()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        if args.only in (None, "rate"):
            stiffness_by_rate(args.plovex, pool)
        if args.only in (None, "size"):
            stiffness_by_size(args.plovex, pool)
        if args.only in (None, "damping"):
            damping_limits(args.plovex, pool)


if __name__ == "__main__":
    main()
