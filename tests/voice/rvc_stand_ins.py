"""The content and pitch networks shared by the scripts writing tiny stand-in voice models:
a HuBERT (fairseq-style checkpoint whose pickle also holds a non-tensor object) and an
RMVPE (a state dict), built with the worker's own networks from the sizes they read back.
The worker's folder must be on the path."""
import argparse

import torch
from tavro_worker.nets.hubert import Hubert
from tavro_worker.nets.rmvpe import Rmvpe

# The content features' size of the HuBERT stand-in.
FEATURES = 64


def save_hubert(path):
    z = torch.zeros
    c, d = 16, FEATURES
    spec = {"feature_extractor.conv_layers.0.0.weight": z(c, 1, 10)}
    for i, k in enumerate([3, 3, 3, 3, 2, 2], start=1):
        spec["feature_extractor.conv_layers.%d.0.weight" % i] = z(c, c, k)
    spec["post_extract_proj.weight"] = z(d, c)
    spec["encoder.pos_conv.0.weight_v"] = z(d, d // 16, 16)
    for layer in range(2):
        spec["encoder.layers.%d.fc1.weight" % layer] = z(128, d)
    torch.save({"model": Hubert(spec).state_dict(), "cfg": argparse.Namespace(label_rate=50)}, path)


def save_rmvpe(path, channels, hidden):
    z = torch.zeros
    spec = {"unet.encoder.layers.0.conv.0.conv.0.weight": z(channels, 1, 3, 3),
            "fc.0.gru.weight_hh_l0": z(3 * hidden, hidden), "fc.0.gru.weight_ih_l0": z(3 * hidden, 384)}
    torch.save(Rmvpe(spec).state_dict(), path)
