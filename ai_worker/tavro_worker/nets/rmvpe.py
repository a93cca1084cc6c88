"""Pitch: the RMVPE network (rmvpe.pt, a state dict) with its mel front end, and the
pitch curve it gives for 16 kHz audio."""

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from ..events import WorkerError


class ConvBlockRes(nn.Module):
    def __init__(self, cin, cout):
        super().__init__()
        self.conv = nn.Sequential(
            nn.Conv2d(cin, cout, 3, 1, 1, bias=False), nn.BatchNorm2d(cout, momentum=0.01), nn.ReLU(),
            nn.Conv2d(cout, cout, 3, 1, 1, bias=False), nn.BatchNorm2d(cout, momentum=0.01), nn.ReLU())
        self.shortcut = nn.Conv2d(cin, cout, 1) if cin != cout else None

    def forward(self, x):
        return self.conv(x) + (self.shortcut(x) if self.shortcut is not None else x)


class ResEncoderBlock(nn.Module):
    def __init__(self, cin, cout, kernel, n_blocks):
        super().__init__()
        self.conv = nn.ModuleList([ConvBlockRes(cin, cout)] + [ConvBlockRes(cout, cout) for _ in range(n_blocks - 1)])
        self.pool = nn.AvgPool2d(kernel) if kernel is not None else None

    def forward(self, x):
        for c in self.conv:
            x = c(x)
        if self.pool is not None:
            return x, self.pool(x)
        return x


class ResDecoderBlock(nn.Module):
    def __init__(self, cin, cout, stride, n_blocks):
        super().__init__()
        out_pad = (0, 1) if stride == (1, 2) else (1, 1)
        self.conv1 = nn.Sequential(
            nn.ConvTranspose2d(cin, cout, 3, stride, 1, out_pad, bias=False),
            nn.BatchNorm2d(cout, momentum=0.01), nn.ReLU())
        self.conv2 = nn.ModuleList([ConvBlockRes(cout * 2, cout)] + [ConvBlockRes(cout, cout) for _ in range(n_blocks - 1)])

    def forward(self, x, skip):
        x = torch.cat((self.conv1(x), skip), dim=1)
        for c in self.conv2:
            x = c(x)
        return x


class Rmvpe(nn.Module):
    def __init__(self, sd, n_layers=5, n_inter=4, kernel=(2, 2)):
        super().__init__()
        n_blocks = 0
        while "unet.encoder.layers.0.conv.%d.conv.0.weight" % n_blocks in sd:
            n_blocks += 1
        if n_blocks == 0:
            raise WorkerError("El modelo base RMVPE no tiene el formato esperado")
        width = sd["unet.encoder.layers.0.conv.0.conv.0.weight"].shape[0]
        self.unet = nn.Module()
        enc = nn.Module()
        enc.bn = nn.BatchNorm2d(1, momentum=0.01)
        blocks = []
        cin, cout = 1, width
        for _ in range(n_layers):
            blocks.append(ResEncoderBlock(cin, cout, kernel, n_blocks))
            cin, cout = cout, cout * 2
        enc.layers = nn.ModuleList(blocks)
        self.unet.encoder = enc
        inter = nn.Module()
        inter.layers = nn.ModuleList(
            [ResEncoderBlock(cout // 2, cout, None, n_blocks)] +
            [ResEncoderBlock(cout, cout, None, n_blocks) for _ in range(n_inter - 1)])
        self.unet.intermediate = inter
        dec = nn.Module()
        blocks = []
        c = cout
        for _ in range(n_layers):
            blocks.append(ResDecoderBlock(c, c // 2, kernel, n_blocks))
            c //= 2
        dec.layers = nn.ModuleList(blocks)
        self.unet.decoder = dec
        self.cnn = nn.Conv2d(width, 3, 3, padding=1)
        hidden = sd["fc.0.gru.weight_hh_l0"].shape[1]
        gru_layers = 0
        while "fc.0.gru.weight_ih_l%d" % gru_layers in sd:
            gru_layers += 1
        self.fc = nn.Sequential(nn.Module(), nn.Linear(hidden * 2, 360), nn.Dropout(0.25), nn.Sigmoid())
        self.fc[0].gru = nn.GRU(3 * 128, hidden, num_layers=gru_layers, batch_first=True, bidirectional=True)

    def forward(self, mel):
        x = self.unet.encoder.bn(mel.transpose(-1, -2).unsqueeze(1))
        skips = []
        for layer in self.unet.encoder.layers:
            s, x = layer(x)
            skips.append(s)
        for layer in self.unet.intermediate.layers:
            x = layer(x)
        for n, layer in enumerate(self.unet.decoder.layers):
            x = layer(x, skips[-1 - n])
        x = self.cnn(x).transpose(1, 2).flatten(-2)
        x = self.fc[0].gru(x)[0]
        return torch.sigmoid(self.fc[1](x))


def mel_basis(sr=16000, n_fft=1024, n_mels=128, fmin=30.0, fmax=8000.0):
    def hz_to_mel(f):
        return 2595.0 * np.log10(1.0 + np.asarray(f, dtype=np.float64) / 700.0)

    def mel_to_hz(m):
        return 700.0 * (10.0 ** (np.asarray(m) / 2595.0) - 1.0)

    fft_freqs = np.linspace(0, sr / 2, 1 + n_fft // 2)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(fmin), hz_to_mel(fmax), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, len(fft_freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return torch.from_numpy(weights.astype(np.float32))


def rmvpe_f0(model, audio16k, device, threshold=0.03):
    x = torch.from_numpy(audio16k.astype(np.float32)).to(device)
    spec = torch.stft(x, 1024, 160, 1024, window=torch.hann_window(1024, device=device), center=True,
                      return_complex=True).abs()
    mel = torch.log(torch.clamp(mel_basis().to(device) @ spec, min=1e-5)).unsqueeze(0)
    frames = mel.shape[-1]
    pad = 32 * ((frames - 1) // 32 + 1) - frames
    mel = F.pad(mel, (0, pad), mode="constant")
    with torch.no_grad():
        salience = model(mel)[0, :frames].float().cpu().numpy()
    cents_map = np.pad(20 * np.arange(360) + 1997.3794084376191, (4, 4))
    centre = np.argmax(salience, axis=1)
    padded = np.pad(salience, ((0, 0), (4, 4)))
    cents = np.zeros(frames)
    for n in range(frames):
        lo, hi = centre[n], centre[n] + 9
        w = padded[n, lo:hi]
        total = w.sum()
        cents[n] = (w * cents_map[lo:hi]).sum() / total if total > 0 else 0
    cents[salience.max(axis=1) <= threshold] = 0
    f0 = 10 * 2 ** (cents / 1200)
    f0[f0 == 10] = 0
    return f0
