"""The voice model's synthesiser: text encoder, flow and NSF-HiFiGAN decoder, and the
trainable form with its posterior encoder. Sizes come from the configuration list the
model carries."""

import math

import torch
from torch import nn
from torch.nn import functional as F
from torch.nn.utils import weight_norm


LRELU = 0.1


def sequence_mask(length, max_length):
    x = torch.arange(max_length, dtype=length.dtype, device=length.device)
    return x.unsqueeze(0) < length.unsqueeze(1)


class LayerNorm(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.gamma = nn.Parameter(torch.ones(channels))
        self.beta = nn.Parameter(torch.zeros(channels))

    def forward(self, x):
        return F.layer_norm(x.transpose(1, -1), (x.shape[1],), self.gamma, self.beta, 1e-5).transpose(1, -1)


class RelAttention(nn.Module):
    def __init__(self, channels, heads, window=10):
        super().__init__()
        self.heads = heads
        self.window = window
        self.k_channels = channels // heads
        self.conv_q = nn.Conv1d(channels, channels, 1)
        self.conv_k = nn.Conv1d(channels, channels, 1)
        self.conv_v = nn.Conv1d(channels, channels, 1)
        self.conv_o = nn.Conv1d(channels, channels, 1)
        self.emb_rel_k = nn.Parameter(torch.zeros(1, window * 2 + 1, self.k_channels))
        self.emb_rel_v = nn.Parameter(torch.zeros(1, window * 2 + 1, self.k_channels))

    def rel_embeddings(self, emb, length):
        pad = max(length - (self.window + 1), 0)
        start = max((self.window + 1) - length, 0)
        if pad > 0:
            emb = F.pad(emb, [0, 0, pad, pad, 0, 0])
        return emb[:, start:start + 2 * length - 1]

    @staticmethod
    def rel_to_abs(x):
        b, h, n, _ = x.size()
        x = F.pad(x, [0, 1, 0, 0, 0, 0, 0, 0]).view(b, h, n * 2 * n)
        x = F.pad(x, [0, n - 1, 0, 0, 0, 0])
        return x.view(b, h, n + 1, 2 * n - 1)[:, :, :n, n - 1:]

    @staticmethod
    def abs_to_rel(x):
        b, h, n, _ = x.size()
        x = F.pad(x, [0, n - 1, 0, 0, 0, 0, 0, 0]).view(b, h, n * n + n * (n - 1))
        x = F.pad(x, [n, 0, 0, 0, 0, 0])
        return x.view(b, h, n, 2 * n)[:, :, :, 1:]

    def forward(self, x, mask):
        q, k, v = self.conv_q(x), self.conv_k(x), self.conv_v(x)
        b, d, t = k.size()
        q = q.view(b, self.heads, self.k_channels, t).transpose(2, 3) / math.sqrt(self.k_channels)
        k = k.view(b, self.heads, self.k_channels, t).transpose(2, 3)
        v = v.view(b, self.heads, self.k_channels, t).transpose(2, 3)
        scores = q @ k.transpose(-2, -1)
        rel_k = self.rel_embeddings(self.emb_rel_k, t)
        scores = scores + self.rel_to_abs(q @ rel_k.unsqueeze(0).transpose(-2, -1))
        scores = scores.masked_fill(mask == 0, -1e4)
        p = torch.softmax(scores, dim=-1)
        out = p @ v + self.abs_to_rel(p) @ self.rel_embeddings(self.emb_rel_v, t).unsqueeze(0)
        return self.conv_o(out.transpose(2, 3).contiguous().view(b, d, t))


class FFN(nn.Module):
    def __init__(self, channels, filters, kernel):
        super().__init__()
        self.kernel = kernel
        self.conv_1 = nn.Conv1d(channels, filters, kernel)
        self.conv_2 = nn.Conv1d(filters, channels, kernel)

    def pad(self, x):
        return F.pad(x, [(self.kernel - 1) // 2, self.kernel // 2])

    def forward(self, x, mask):
        x = torch.relu(self.conv_1(self.pad(x * mask)))
        return self.conv_2(self.pad(x * mask)) * mask


class TextEncoder(nn.Module):
    def __init__(self, in_dim, out_ch, hidden, filters, heads, layers, kernel):
        super().__init__()
        self.out_ch = out_ch
        self.hidden = hidden
        self.emb_phone = nn.Linear(in_dim, hidden)
        self.emb_pitch = nn.Embedding(256, hidden)
        self.encoder = nn.Module()
        self.encoder.attn_layers = nn.ModuleList(RelAttention(hidden, heads) for _ in range(layers))
        self.encoder.norm_layers_1 = nn.ModuleList(LayerNorm(hidden) for _ in range(layers))
        self.encoder.ffn_layers = nn.ModuleList(FFN(hidden, filters, kernel) for _ in range(layers))
        self.encoder.norm_layers_2 = nn.ModuleList(LayerNorm(hidden) for _ in range(layers))
        self.proj = nn.Conv1d(hidden, out_ch * 2, 1)

    def forward(self, phone, pitch, lengths):
        x = (self.emb_phone(phone) + self.emb_pitch(pitch)) * math.sqrt(self.hidden)
        x = F.leaky_relu(x, 0.1).transpose(1, -1)
        mask = sequence_mask(lengths, x.size(2)).unsqueeze(1).to(x.dtype)
        attn_mask = mask.unsqueeze(2) * mask.unsqueeze(-1)
        x = x * mask
        e = self.encoder
        for a, n1, f, n2 in zip(e.attn_layers, e.norm_layers_1, e.ffn_layers, e.norm_layers_2):
            x = n1(x + a(x, attn_mask))
            x = n2(x + f(x, mask))
        stats = self.proj(x * mask) * mask
        m, logs = torch.split(stats, self.out_ch, dim=1)
        return m, logs, mask


class WN(nn.Module):
    def __init__(self, hidden, kernel, layers, gin):
        super().__init__()
        self.hidden = hidden
        self.cond_layer = weight_norm(nn.Conv1d(gin, 2 * hidden * layers, 1))
        self.in_layers = nn.ModuleList(
            weight_norm(nn.Conv1d(hidden, 2 * hidden, kernel, padding=(kernel - 1) // 2)) for _ in range(layers))
        self.res_skip_layers = nn.ModuleList(
            weight_norm(nn.Conv1d(hidden, 2 * hidden if i < layers - 1 else hidden, 1)) for i in range(layers))

    def forward(self, x, mask, g):
        out = torch.zeros_like(x)
        g = self.cond_layer(g)
        h = self.hidden
        n = len(self.in_layers)
        for i in range(n):
            z = self.in_layers[i](x) + g[:, i * 2 * h:(i + 1) * 2 * h, :]
            acts = torch.tanh(z[:, :h]) * torch.sigmoid(z[:, h:])
            rs = self.res_skip_layers[i](acts)
            if i < n - 1:
                x = (x + rs[:, :h]) * mask
                out = out + rs[:, h:]
            else:
                out = out + rs
        return out * mask


class Coupling(nn.Module):
    def __init__(self, channels, hidden, kernel, layers, gin):
        super().__init__()
        self.half = channels // 2
        self.pre = nn.Conv1d(self.half, hidden, 1)
        self.enc = WN(hidden, kernel, layers, gin)
        self.post = nn.Conv1d(hidden, self.half, 1)

    def shift(self, x0, mask, g):
        return self.post(self.enc(self.pre(x0) * mask, mask, g)) * mask

    def forward(self, x, mask, g):
        # Mean-only coupling: the second half moves by what the first half predicts.
        x0, x1 = torch.split(x, [self.half] * 2, 1)
        return torch.cat([x0, (self.shift(x0, mask, g) + x1) * mask], 1)

    def reverse(self, x, mask, g):
        x0, x1 = torch.split(x, [self.half] * 2, 1)
        return torch.cat([x0, (x1 - self.shift(x0, mask, g)) * mask], 1)


class Flow(nn.Module):
    def __init__(self, channels, hidden, gin, n_flows=4):
        super().__init__()
        # Couplings at even positions; the odd ones are parameterless flips.
        self.flows = nn.ModuleList()
        for _ in range(n_flows):
            self.flows.append(Coupling(channels, hidden, 5, 3, gin))
            self.flows.append(nn.Identity())

    def forward(self, x, mask, g):
        for f in self.flows:
            x = torch.flip(x, [1]) if isinstance(f, nn.Identity) else f(x, mask, g)
        return x

    def reverse(self, x, mask, g):
        for f in reversed(self.flows):
            x = torch.flip(x, [1]) if isinstance(f, nn.Identity) else f.reverse(x, mask, g)
        return x


class PosteriorEncoder(nn.Module):
    """Linear spectrogram to the latent the decoder learns from (training only)."""

    def __init__(self, spec_channels, out_ch, hidden, kernel, layers, gin):
        super().__init__()
        self.out_ch = out_ch
        self.pre = nn.Conv1d(spec_channels, hidden, 1)
        self.enc = WN(hidden, kernel, layers, gin)
        self.proj = nn.Conv1d(hidden, out_ch * 2, 1)

    def forward(self, spec, lengths, g):
        mask = sequence_mask(lengths, spec.size(2)).unsqueeze(1).to(spec.dtype)
        x = self.enc(self.pre(spec) * mask, mask, g)
        stats = self.proj(x) * mask
        m, logs = torch.split(stats, self.out_ch, dim=1)
        z = (m + torch.randn_like(m) * torch.exp(logs)) * mask
        return z, m, logs, mask


def get_padding(k, d):
    return (k * d - d) // 2


class ResBlock1(nn.Module):
    def __init__(self, ch, k, dil):
        super().__init__()
        self.convs1 = nn.ModuleList(weight_norm(nn.Conv1d(ch, ch, k, 1, dilation=d, padding=get_padding(k, d)))
                                    for d in dil)
        self.convs2 = nn.ModuleList(weight_norm(nn.Conv1d(ch, ch, k, 1, padding=get_padding(k, 1)))
                                    for _ in dil)

    def forward(self, x):
        for c1, c2 in zip(self.convs1, self.convs2):
            x = x + c2(F.leaky_relu(c1(F.leaky_relu(x, LRELU)), LRELU))
        return x


class ResBlock2(nn.Module):
    def __init__(self, ch, k, dil):
        super().__init__()
        self.convs = nn.ModuleList(weight_norm(nn.Conv1d(ch, ch, k, 1, dilation=d, padding=get_padding(k, d)))
                                   for d in dil)

    def forward(self, x):
        for c in self.convs:
            x = x + c(F.leaky_relu(x, LRELU))
        return x


class SineSource(nn.Module):
    def __init__(self, sr):
        super().__init__()
        self.sr = sr
        self.l_linear = nn.Linear(1, 1)

    def forward(self, f0, upp):
        with torch.no_grad():
            f0 = f0.unsqueeze(-1)
            rad = (f0 / self.sr) % 1
            over = torch.cumsum(rad, 1) * upp
            over = F.interpolate(over.transpose(2, 1), scale_factor=float(upp), mode="linear",
                                 align_corners=True).transpose(2, 1)
            rad = F.interpolate(rad.transpose(2, 1), scale_factor=float(upp), mode="nearest").transpose(2, 1)
            over = over % 1
            shift = torch.zeros_like(rad)
            shift[:, 1:, :] = ((over[:, 1:, :] - over[:, :-1, :]) < 0) * -1.0
            sine = torch.sin(torch.cumsum(rad + shift, dim=1) * 2 * math.pi) * 0.1
            uv = F.interpolate((f0 > 0).float().transpose(2, 1), scale_factor=float(upp),
                               mode="nearest").transpose(2, 1)
            noise = (uv * 0.003 + (1 - uv) * 0.1 / 3) * torch.randn_like(sine)
            sine = sine * uv + noise
        return torch.tanh(self.l_linear(sine))


class GeneratorNSF(nn.Module):
    def __init__(self, cin, resblock, rk, rd, ur, uic, uk, gin, sr):
        super().__init__()
        self.num_kernels = len(rk)
        self.upp = int(math.prod(ur))
        self.m_source = SineSource(sr)
        self.conv_pre = nn.Conv1d(cin, uic, 7, 1, padding=3)
        block = ResBlock1 if str(resblock) == "1" else ResBlock2
        self.ups = nn.ModuleList()
        self.noise_convs = nn.ModuleList()
        for i, (u, k) in enumerate(zip(ur, uk)):
            c = uic // (2 ** (i + 1))
            self.ups.append(weight_norm(nn.ConvTranspose1d(uic // (2 ** i), c, k, u, padding=(k - u) // 2)))
            if i + 1 < len(ur):
                s = int(math.prod(ur[i + 1:]))
                self.noise_convs.append(nn.Conv1d(1, c, kernel_size=s * 2, stride=s, padding=s // 2))
            else:
                self.noise_convs.append(nn.Conv1d(1, c, kernel_size=1))
        self.resblocks = nn.ModuleList()
        for i in range(len(self.ups)):
            c = uic // (2 ** (i + 1))
            for k, d in zip(rk, rd):
                self.resblocks.append(block(c, k, d))
        self.conv_post = nn.Conv1d(c, 1, 7, 1, padding=3, bias=False)
        self.cond = nn.Conv1d(gin, uic, 1)

    def forward(self, x, f0, g):
        har = self.m_source(f0, self.upp).transpose(1, 2)
        x = self.conv_pre(x) + self.cond(g)
        for i, up in enumerate(self.ups):
            x = up(F.leaky_relu(x, LRELU)) + self.noise_convs[i](har)
            xs = 0
            for j in range(self.num_kernels):
                xs = xs + self.resblocks[i * self.num_kernels + j](x)
            x = xs / self.num_kernels
        return torch.tanh(self.conv_post(F.leaky_relu(x)))


class Synthesizer(nn.Module):
    def __init__(self, config, feat_dim):
        super().__init__()
        (_, _, inter, hidden, filters, heads, layers, kernel, _, resblock, rk, rd, ur, uic, uk,
         spk, gin, sr) = config[:18]
        self.enc_p = TextEncoder(feat_dim, inter, hidden, filters, heads, layers, kernel)
        self.dec = GeneratorNSF(inter, resblock, rk, rd, ur, uic, uk, gin, sr)
        self.flow = Flow(inter, hidden, gin)
        self.emb_g = nn.Embedding(spk, gin)

    def infer(self, phone, lengths, pitch, pitchf, sid):
        g = self.emb_g(sid).unsqueeze(-1)
        m, logs, mask = self.enc_p(phone, pitch, lengths)
        z = (m + torch.exp(logs) * torch.randn_like(m) * 0.66666) * mask
        z = self.flow.reverse(z, mask, g)
        return self.dec(z * mask, pitchf, g)


class TrainableSynthesizer(Synthesizer):
    """The synthesiser with its posterior encoder, as it is trained: the decoder learns
    from random slices of the recording's latent while the flow ties that latent to the
    content encoder's prior."""

    def __init__(self, config, feat_dim, posterior_layers=16, posterior_kernel=5):
        super().__init__(config, feat_dim)
        spec_channels, segment, inter, hidden = config[0], config[1], config[2], config[3]
        gin = config[16]
        self.segment = int(segment)
        self.enc_q = PosteriorEncoder(spec_channels, inter, hidden, posterior_kernel, posterior_layers, gin)

    def forward(self, phone, lengths, pitch, pitchf, spec, spec_lengths, sid):
        g = self.emb_g(sid).unsqueeze(-1)
        m_p, logs_p, x_mask = self.enc_p(phone, pitch, lengths)
        z, m_q, logs_q, y_mask = self.enc_q(spec, spec_lengths, g)
        z_p = self.flow(z, y_mask, g)
        seg = self.segment
        top = torch.clamp(spec_lengths - seg, min=0).to(torch.float32) + 1
        ids = (torch.rand(z.size(0), device=z.device) * top).long()
        z_slice = torch.stack([z[i, :, int(ids[i]):int(ids[i]) + seg] for i in range(z.size(0))])
        f0_slice = torch.stack([pitchf[i, int(ids[i]):int(ids[i]) + seg] for i in range(z.size(0))])
        out = self.dec(z_slice, f0_slice, g)
        return out, ids, (z_p, logs_q, m_p, logs_p, y_mask)
