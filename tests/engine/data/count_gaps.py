# Counts drop-outs in a recorded sine (raw float32le stereo): silent runs inside the tone
# and phase jumps of the sine (the recurrence x[n+1] = 2cos(w)x[n] - x[n-1] breaks). A jump
# at the edge of a silent run is the sound server running dry; "isolated" counts the jumps
# away from every silent run: a tone whose own samples break, which the player answers for.
import sys, numpy as np
path, freq, rate = sys.argv[1], float(sys.argv[2]), 48000
x = np.fromfile(path, dtype='<f4')
x = x[: len(x) // 2 * 2].reshape(-1, 2)[:, 0].astype(np.float64)
nz = np.flatnonzero(np.abs(x) > 1e-4)
if len(nz) < rate: print('frames 0 lost 0 fraction 1.0 gaps 0 meangap 0 jumps 0 isolated 0'); sys.exit(0)
# skip the first and last 0.1 s of the tone (start-up and the recorder's end)
x = x[nz[0] + rate // 10 : nz[-1] - rate // 10]
a = np.abs(x).max()
silent = np.abs(x) < a * 1e-3
# runs of silent samples longer than a sine's zero crossing can produce
d = np.diff(np.concatenate(([0], silent.astype(np.int8), [0])))
starts, ends = np.flatnonzero(d == 1), np.flatnonzero(d == -1)
lens = ends - starts
gl = lens[lens >= 4]
w = 2 * np.pi * freq / rate
r = x[2:] - 2 * np.cos(w) * x[1:-1] + x[:-2]
bad = np.abs(r) > a * 0.05
rises = np.flatnonzero(np.diff(np.concatenate(([0], bad.astype(np.int8)))) == 1)
jumps = len(rises)
# r[i] looks at x[i..i+2]; a jump within 8 samples of a silent run's start or end belongs to it
edges = np.concatenate((starts[lens >= 4], ends[lens >= 4]))
if len(edges) and len(rises):
    near = np.abs(edges[None, :] - (rises[:, None] + 1)).min(axis=1)
    isolated = int(np.count_nonzero(near > 8))
else:
    isolated = jumps
print('frames %d lost %d fraction %.5f gaps %d meangap %.1f jumps %d isolated %d' % (
    len(x), gl.sum(), gl.sum() / len(x), len(gl), gl.mean() if len(gl) else 0.0, jumps, isolated))
