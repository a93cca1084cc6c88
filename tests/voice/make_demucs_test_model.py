"""Writes a tiny, randomly initialised HTDemucs package in the layout the worker reads
(a torch.save file whose pickle also names the model class and holds the constructor
arguments, a Fraction among them): <out>/htdemucs_prueba.th.

Usage: make_demucs_test_model.py <folder of voice_worker.py> <out folder>
"""
import argparse
import fractions
import os
import sys

import torch

sys.path.insert(0, sys.argv[1])
from tavro_worker.nets.demucs import HTDemucs as Network  # noqa: E402

torch.manual_seed(2)
kwargs = {"sources": ["drums", "bass", "other", "vocals"], "audio_channels": 2, "channels": 4, "depth": 2,
          "nfft": 128, "dconv_comp": 2, "bottom_channels": 16, "t_layers": 2, "t_heads": 2,
          "samplerate": 44100, "segment": fractions.Fraction(1, 2)}
net = Network(**kwargs)


class HTDemucs:
    pass


torch.save({"klass": HTDemucs, "args": (), "kwargs": kwargs, "state": net.state_dict(),
            "training_args": argparse.Namespace(epochs=1)}, os.path.join(sys.argv[2], "htdemucs_prueba.th"))
print("ok")
