"""The multi-period discriminator a voice model is trained against: one sub-discriminator
on the waveform and one per period on it folded by that period, sizes read from the
pretrained weights."""

import torch
from torch import nn
from torch.nn import functional as F
from torch.nn.utils import weight_norm

from ..events import WorkerError
from . import count_keys

# The periods, in the order of the sub-discriminators after the first.
PERIODS = (2, 3, 5, 7, 11, 17, 23, 37)
BAD_WEIGHTS = "Los pesos preentrenados del discriminador no tienen el formato esperado"


class SubDiscriminator(nn.Module):
    """One sub-discriminator: on the waveform (period 0) or on it folded by a period."""

    def __init__(self, sd, prefix, period):
        super().__init__()
        self.period = period
        n = count_keys(sd, prefix + "convs.%d.weight_v")
        if n == 0 or prefix + "conv_post.weight_v" not in sd:
            raise WorkerError(BAD_WEIGHTS)
        convs = []
        cin = 1
        for i in range(n + 1):
            key = prefix + ("convs.%d.weight_v" % i if i < n else "conv_post.weight_v")
            w = sd[key].shape
            if len(w) != (3 if period == 0 else 4) or w[1] < 1 or cin % w[1]:
                raise WorkerError(BAD_WEIGHTS)
            groups = cin // w[1]
            k = w[2]
            if period == 0:
                stride = 1 if i in (0, n - 1, n) else 4
                conv = nn.Conv1d(cin, w[0], k, stride, padding=k // 2, groups=groups)
            else:
                stride = 3 if i < n - 1 else 1
                conv = nn.Conv2d(cin, w[0], (k, 1), (stride, 1), padding=(k // 2, 0), groups=groups)
            convs.append(weight_norm(conv))
            cin = w[0]
        self.convs = nn.ModuleList(convs[:-1])
        self.conv_post = convs[-1]

    def forward(self, x):
        fmap = []
        if self.period:
            b, c, t = x.shape
            if t % self.period:
                x = F.pad(x, (0, self.period - t % self.period), "reflect")
                t = x.shape[-1]
            x = x.view(b, c, t // self.period, self.period)
        for conv in self.convs:
            x = F.leaky_relu(conv(x), 0.1)
            fmap.append(x)
        x = self.conv_post(x)
        fmap.append(x)
        return torch.flatten(x, 1, -1), fmap


class Discriminator(nn.Module):
    def __init__(self, sd):
        super().__init__()
        n = count_keys(sd, "discriminators.%d.conv_post.weight_v")
        if n < 2 or n - 1 > len(PERIODS):
            raise WorkerError(BAD_WEIGHTS)
        self.discriminators = nn.ModuleList(
            SubDiscriminator(sd, "discriminators.%d." % i, 0 if i == 0 else PERIODS[i - 1]) for i in range(n))

    def forward(self, y, y_hat):
        out = ([], [], [], [])
        for d in self.discriminators:
            r, fr = d(y)
            g, fg = d(y_hat)
            out[0].append(r)
            out[1].append(g)
            out[2].append(fr)
            out[3].append(fg)
        return out
