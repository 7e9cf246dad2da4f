#!/usr/bin/env python3
# Measures the decay of one mode of a damped ring (128 masses, k_f 0.5,
# started in its mode 32) by a 2-pole fit of the position of one mass read at
# every update, against 10·log10(1 − γ)·updates per second:
#   python3 scripts/damping.py build/bin/plovex build/bin/libscansyn.so
# (it writes p.toml and p.wav in the current folder).
import math, struct, subprocess, sys
plovex, module = sys.argv[1], sys.argv[2]
def patch(d, rate):
    return f'''
[options]
sr = 44100
ksmps = 1
[matrix.ring]
gen = "ring"
masses = 128
[table.1]
gen = "fill"
size = 128
value = 0.0
[table.2]
gen = "fill"
size = 128
value = 1.0
[table.3]
gen = "sine"
size = 128
partials = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]
[table.4]
gen = "fill"
size = 128
value = {d}
[instr.ring]
code = """
xscanu(3, {rate}, 1, 2, "ring", 1, 4, 1, 0.5, 0, 1, 0, 0, 0, 0, 0, 0, 1)
kpos, kvel = xscanmap(1, 0.0005, 0, 1)
out(kpos)
"""
[[note]]
instr = "ring"
start = 0
dur = 4
'''
for rate in (0.005, 0.001):
  for d in (-0.02, -0.005, 0.0, 0.005, 0.02):
    open('p.toml','w').write(patch(d, rate))
    subprocess.run([plovex,'render','p.toml','-o','p.wav','--sample-format','double','-q','--module',module], check=False, stderr=subprocess.DEVNULL)
    raw = open('p.wav','rb').read(); at = raw.index(b'data'); size = struct.unpack('<I', raw[at+4:at+8])[0]
    x = struct.unpack('<%dd' % (size // 8), raw[at+8:at+8+size])
    # one value per update (the scanner's reading holds between updates)
    u = [x[0]]
    for v in x[1:]:
        if v != u[-1]: u.append(v)
    u = u[1:min(len(u), 400)]
    # a 2-pole fit: x[n+1] = a x[n] + b x[n-1], with b = -|z|^2
    s11 = sum(u[n]*u[n] for n in range(1,len(u)-1)); s12 = sum(u[n]*u[n-1] for n in range(1,len(u)-1)); s22 = sum(u[n-1]*u[n-1] for n in range(1,len(u)-1))
    r1 = sum(u[n+1]*u[n] for n in range(1,len(u)-1)); r2 = sum(u[n+1]*u[n-1] for n in range(1,len(u)-1))
    det = s11*s22 - s12*s12; a = (r1*s22 - r2*s12)/det; b = (s11*r2 - s12*r1)/det
    ups = 44100/math.ceil(rate*44100)
    theory = 10*math.log10(1+d)*ups
    slope = 10*math.log10(-b)*ups
    print(f"i_rate {rate} d {d:+.3f}: measured {slope:+.3f} dB/s, theory {theory:+.3f} (ups {ups:.3f})")
