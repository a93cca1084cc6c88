"""Writes tiny, randomly initialised stand-ins of the three networks of a voice
conversion, in the layouts the worker reads: <out>/base/hubert_base.pt (a fairseq-style
checkpoint whose pickle also holds a non-tensor object), <out>/base/rmvpe.pt (a state
dict), <out>/Ana.pth (an RVC v2 checkpoint with two speakers) and <out>/Ana.index (a
faiss index of the content features' size).

Usage: make_rvc_test_models.py <folder of voice_worker.py> <out folder>
"""
import os
import sys

import faiss
import numpy as np
import torch

sys.path.insert(0, sys.argv[1])
sys.path.insert(1, os.path.dirname(os.path.abspath(__file__)))  # rvc_stand_ins, also under runpy
from tavro_worker.nets.synthesizer import Synthesizer  # noqa: E402
import rvc_stand_ins  # noqa: E402

out = sys.argv[2]
os.makedirs(os.path.join(out, "base"), exist_ok=True)
torch.manual_seed(1)
D = rvc_stand_ins.FEATURES
rvc_stand_ins.save_hubert(os.path.join(out, "base", "hubert_base.pt"))
rvc_stand_ins.save_rmvpe(os.path.join(out, "base", "rmvpe.pt"), 4, 8)
config = [1025, 32, 16, 16, 32, 2, 2, 3, 0, "1", [3], [[1, 3, 5]], [10, 6, 2, 2, 2], 32, [20, 12, 4, 4, 4], 2, 8, 48000]
net = Synthesizer(config, D)
torch.save({"weight": net.state_dict(), "config": config, "f0": 1, "version": "v2", "sr": "48k", "info": "prueba"},
           os.path.join(out, "Ana.pth"))
index = faiss.IndexFlatL2(D)
index.add(np.random.default_rng(1).standard_normal((200, D)).astype(np.float32))
faiss.write_index(index, os.path.join(out, "Ana.index"))
print("ok")
