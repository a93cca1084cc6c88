"""Content features: the HuBERT base network in the fairseq layout of hubert_base.pt.
Sizes are read from the weights, so one definition serves every checkpoint of that
layout."""

import torch
from torch import nn
from torch.nn import functional as F
from torch.nn.utils import weight_norm

from ..events import WorkerError


class HubertLayer(nn.Module):
    def __init__(self, dim, heads, ffn):
        super().__init__()
        self.heads = heads
        self.self_attn = nn.Module()
        self.self_attn.k_proj = nn.Linear(dim, dim)
        self.self_attn.v_proj = nn.Linear(dim, dim)
        self.self_attn.q_proj = nn.Linear(dim, dim)
        self.self_attn.out_proj = nn.Linear(dim, dim)
        self.self_attn_layer_norm = nn.LayerNorm(dim)
        self.fc1 = nn.Linear(dim, ffn)
        self.fc2 = nn.Linear(ffn, dim)
        self.final_layer_norm = nn.LayerNorm(dim)

    def forward(self, x):
        b, t, d = x.shape
        h = self.heads
        a = self.self_attn
        q = a.q_proj(x) * (d // h) ** -0.5
        k = a.k_proj(x)
        v = a.v_proj(x)
        q, k, v = (z.view(b, t, h, d // h).transpose(1, 2) for z in (q, k, v))
        w = torch.softmax(q @ k.transpose(-1, -2), dim=-1)
        y = (w @ v).transpose(1, 2).reshape(b, t, d)
        x = self.self_attn_layer_norm(x + a.out_proj(y))
        y = self.fc2(F.gelu(self.fc1(x)))
        return self.final_layer_norm(x + y)


class Hubert(nn.Module):
    def __init__(self, sd):
        super().__init__()
        conv = []
        i = 0
        while "feature_extractor.conv_layers.%d.0.weight" % i in sd:
            w = sd["feature_extractor.conv_layers.%d.0.weight" % i]
            conv.append(w.shape)
            i += 1
        if not conv:
            raise WorkerError("El modelo base HuBERT no tiene el formato esperado")
        strides = [5, 2, 2, 2, 2, 2, 2]
        if len(conv) != len(strides):
            raise WorkerError("El modelo base HuBERT no tiene el formato esperado")
        layers = []
        for n, shape in enumerate(conv):
            c = nn.Conv1d(shape[1], shape[0], shape[2], strides[n], bias=False)
            if n == 0:
                layers.append(nn.Sequential(c, nn.Dropout(0.0), nn.GroupNorm(shape[0], shape[0]), nn.GELU()))
            else:
                layers.append(nn.Sequential(c, nn.Dropout(0.0), nn.GELU()))
        self.feature_extractor = nn.Module()
        self.feature_extractor.conv_layers = nn.ModuleList(layers)
        c_out = conv[-1][0]
        dim = sd["post_extract_proj.weight"].shape[0]
        self.layer_norm = nn.LayerNorm(c_out)
        self.post_extract_proj = nn.Linear(c_out, dim)
        pv = sd["encoder.pos_conv.0.weight_v"]
        kernel = pv.shape[2]
        pos = nn.Conv1d(dim, dim, kernel, padding=kernel // 2, groups=dim // pv.shape[1])
        self.encoder = nn.Module()
        self.encoder.pos_conv = nn.Sequential(weight_norm(pos, name="weight", dim=2))
        self.pos_trim = 1 if kernel % 2 == 0 else 0
        self.encoder.layer_norm = nn.LayerNorm(dim)
        n_layers = 0
        while "encoder.layers.%d.fc1.weight" % n_layers in sd:
            n_layers += 1
        ffn = sd["encoder.layers.0.fc1.weight"].shape[0]
        self.encoder.layers = nn.ModuleList(HubertLayer(dim, max(1, dim // 64), ffn) for _ in range(n_layers))
        if "final_proj.weight" in sd:
            fp = sd["final_proj.weight"]
            self.final_proj = nn.Linear(fp.shape[1], fp.shape[0])
        else:
            self.final_proj = None

    def forward(self, wav, output_layer):
        x = wav.unsqueeze(1)
        for layer in self.feature_extractor.conv_layers:
            x = layer(x)
        x = self.post_extract_proj(self.layer_norm(x.transpose(1, 2)))
        p = self.encoder.pos_conv(x.transpose(1, 2))
        if self.pos_trim:
            p = p[:, :, :-self.pos_trim]
        x = self.encoder.layer_norm(x + F.gelu(p).transpose(1, 2))
        for n, layer in enumerate(self.encoder.layers):
            x = layer(x)
            if n + 1 >= output_layer:
                break
        return x
