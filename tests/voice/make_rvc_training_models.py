"""Writes tiny, randomly initialised stand-ins of every network a voice training uses into
<engine root>/base, in the layouts the worker reads and with the sizes it reads from the
weights: hubert_base.pt (fairseq-style, its pickle also holds a non-tensor object),
rmvpe.pt (a state dict), and for each model rate the "pretrained" generator f0G<rate>.pth
(the synthesiser with its posterior encoder, four speakers) and discriminator
f0D<rate>.pth (a waveform and eight period sub-discriminators), each as {"model": state}.
Records the files' digests in pretrained_ok.json and base_ok.json as a download would, so
the folder reads as fetched once.

Usage: make_rvc_training_models.py <folder of voice_worker.py> <engine root> [rate ...]
"""
import hashlib
import json
import os
import sys

import torch

sys.path.insert(0, sys.argv[1])
sys.path.insert(1, os.path.dirname(os.path.abspath(__file__)))  # rvc_stand_ins, also under runpy
from tavro_worker.dataset import RATES  # noqa: E402
from tavro_worker.nets.discriminator import Discriminator  # noqa: E402
from tavro_worker.nets.synthesizer import TrainableSynthesizer  # noqa: E402
import rvc_stand_ins  # noqa: E402

root = sys.argv[2]
rates = sys.argv[3:] or sorted(RATES)
base = os.path.join(root, "base")
os.makedirs(base, exist_ok=True)
torch.manual_seed(2)
z = torch.zeros


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# HuBERT and RMVPE, as small as the stand-ins of the conversion tests.
D = rvc_stand_ins.FEATURES
rvc_stand_ins.save_hubert(os.path.join(base, "hubert_base.pt"))
rvc_stand_ins.save_rmvpe(os.path.join(base, "rmvpe.pt"), 2, 4)

# The generator per rate: the rate's hop split into upsampling rates.
UPSAMPLE = {"32k": ([10, 8, 2, 2], [20, 16, 4, 4]), "40k": ([10, 10, 2, 2], [16, 16, 4, 4]),
            "48k": ([12, 10, 2, 2], [24, 20, 4, 4])}
# The discriminator: (out, in / groups, kernel) of each convolution, the post one last.
WAVE = [(4, 1, 15), (8, 1, 41), (16, 2, 41), (16, 16, 5), (1, 16, 3)]
PERIOD = [(4, 1, 5), (8, 4, 5), (16, 8, 5), (16, 16, 5), (1, 16, 3)]
dspec = {}
for d in range(9):
    layout = WAVE if d == 0 else PERIOD
    for i, (o, c, k) in enumerate(layout):
        key = "discriminators.%d.%s.weight_v" % (d, "convs.%d" % i if i < len(layout) - 1 else "conv_post")
        dspec[key] = z(o, c, k) if d == 0 else z(o, c, k, 1)

LEARNING_RATE = 1e-3
digests = {}
for rate in rates:
    info = RATES[rate]
    ur, uk = UPSAMPLE[rate]
    config = [info["n_fft"] // 2 + 1, info["segment"], 16, 16, 32, 2, 2, 3, 0, "1", [3], [[1, 3, 5]], ur, 32, uk,
              4, 8, info["sr"]]
    net = TrainableSynthesizer(config, D, 2, 5)
    g_path = os.path.join(base, "f0G%s.pth" % rate)
    d_path = os.path.join(base, "f0D%s.pth" % rate)
    # Random networks learn visibly within a few steps only at a brisker rate than real
    # pretrained ones are fine-tuned with; the rate travels with the weights.
    torch.save({"model": net.state_dict(), "learning_rate": torch.tensor(LEARNING_RATE)}, g_path)
    torch.save({"model": Discriminator(dspec).state_dict()}, d_path)
    digests[os.path.basename(g_path)] = sha(g_path)
    digests[os.path.basename(d_path)] = sha(d_path)

with open(os.path.join(base, "pretrained_ok.json"), "w", encoding="utf-8") as f:
    json.dump({"sha256": digests}, f, sort_keys=True)
with open(os.path.join(base, "base_ok.json"), "w", encoding="utf-8") as f:
    json.dump({"sha256": {n: sha(os.path.join(base, n)) for n in ("hubert_base.pt", "rmvpe.pt")}}, f,
              sort_keys=True)
print("ok")
