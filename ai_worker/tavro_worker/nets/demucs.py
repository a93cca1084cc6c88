"""The hybrid transformer Demucs network (time and spectral branches joined by a cross
transformer), built from the constructor arguments the model package carries, and its
segment-wise application with overlapping triangular windows."""

import math

import torch
from torch import nn
from torch.nn import functional as F

from ..events import WorkerError


class LayerScale(nn.Module):
    def __init__(self, channels, init=0.0, channel_last=False):
        super().__init__()
        self.channel_last = channel_last
        self.scale = nn.Parameter(torch.full((channels,), float(init)))

    def forward(self, x):
        return self.scale * x if self.channel_last else self.scale[:, None] * x


class DConv(nn.Module):
    def __init__(self, channels, compress=4, depth=2, init=1e-4, norm=True, gelu=True, kernel=3, **unused):
        super().__init__()
        dilate = depth > 0
        hidden = int(channels / compress)
        act = nn.GELU if gelu else nn.ReLU

        def norm_fn(d):
            return nn.GroupNorm(1, d) if norm else nn.Identity()

        self.layers = nn.ModuleList()
        for d in range(abs(depth)):
            dilation = 2 ** d if dilate else 1
            self.layers.append(nn.Sequential(
                nn.Conv1d(channels, hidden, kernel, dilation=dilation, padding=dilation * (kernel // 2)),
                norm_fn(hidden), act(), nn.Conv1d(hidden, 2 * channels, 1), norm_fn(2 * channels), nn.GLU(1),
                LayerScale(channels, init)))

    def forward(self, x):
        for layer in self.layers:
            x = x + layer(x)
        return x


def norm_fn(norm, groups):
    return (lambda d: nn.GroupNorm(groups, d)) if norm else (lambda d: nn.Identity())


def with_dconv(dconv, freq, y):
    """y through a layer's DConv (None: unchanged); a frequency layer's runs per frequency row."""
    if dconv is None:
        return y
    if not freq:
        return dconv(y)
    b, c, fr, t = y.shape
    return dconv(y.permute(0, 2, 1, 3).reshape(-1, c, t)).view(b, fr, c, t).permute(0, 2, 1, 3)


class HEncLayer(nn.Module):
    def __init__(self, chin, chout, kernel_size=8, stride=4, norm_groups=1, empty=False, freq=True, dconv=True,
                 norm=True, context=0, dconv_kw=None, pad=True, rewrite=True):
        super().__init__()
        nf = norm_fn(norm, norm_groups)
        pad = kernel_size // 4 if pad else 0
        self.freq, self.stride, self.empty = freq, stride, empty
        klass = nn.Conv1d
        if freq:
            kernel_size, stride, pad, klass = [kernel_size, 1], [stride, 1], [pad, 0], nn.Conv2d
        self.conv = klass(chin, chout, kernel_size, stride, pad)
        if empty:
            return
        self.norm1 = nf(chout)
        self.rewrite = None
        if rewrite:
            self.rewrite = klass(chout, 2 * chout, 1 + 2 * context, 1, context)
            self.norm2 = nf(2 * chout)
        self.dconv = DConv(chout, **(dconv_kw or {})) if dconv else None

    def forward(self, x, inject=None):
        if not self.freq and x.dim() == 4:
            x = x.view(x.shape[0], -1, x.shape[-1])
        if not self.freq and x.shape[-1] % self.stride:
            x = F.pad(x, (0, self.stride - x.shape[-1] % self.stride))
        y = self.conv(x)
        if self.empty:
            return y
        if inject is not None:
            if inject.dim() == 3 and y.dim() == 4:
                inject = inject[:, :, None]
            y = y + inject
        y = F.gelu(self.norm1(y))
        y = with_dconv(self.dconv, self.freq, y)
        return F.glu(self.norm2(self.rewrite(y)), dim=1) if self.rewrite is not None else y


class HDecLayer(nn.Module):
    def __init__(self, chin, chout, last=False, kernel_size=8, stride=4, norm_groups=1, empty=False, freq=True,
                 dconv=True, norm=True, context=1, dconv_kw=None, pad=True, context_freq=True, rewrite=True):
        super().__init__()
        nf = norm_fn(norm, norm_groups)
        self.pad = kernel_size // 4 if pad else 0
        self.last, self.freq, self.chin, self.empty = last, freq, chin, empty
        klass, klass_tr = nn.Conv1d, nn.ConvTranspose1d
        if freq:
            kernel_size, stride, klass, klass_tr = [kernel_size, 1], [stride, 1], nn.Conv2d, nn.ConvTranspose2d
        self.conv_tr = klass_tr(chin, chout, kernel_size, stride)
        self.norm2 = nf(chout)
        if empty:
            return
        self.rewrite = None
        if rewrite:
            if context_freq:
                self.rewrite = klass(chin, 2 * chin, 1 + 2 * context, 1, context)
            else:
                self.rewrite = klass(chin, 2 * chin, [1, 1 + 2 * context], 1, [0, context])
            self.norm1 = nf(2 * chin)
        self.dconv = DConv(chin, **(dconv_kw or {})) if dconv else None

    def forward(self, x, skip, length):
        if self.freq and x.dim() == 3:
            x = x.view(x.shape[0], self.chin, -1, x.shape[-1])
        if not self.empty:
            x = x + skip
            y = F.glu(self.norm1(self.rewrite(x)), dim=1) if self.rewrite is not None else x
            y = with_dconv(self.dconv, self.freq, y)
        else:
            y = x
        z = self.norm2(self.conv_tr(y))
        if self.freq:
            if self.pad:
                z = z[..., self.pad:-self.pad, :]
        else:
            z = z[..., self.pad:self.pad + length]
        if not self.last:
            z = F.gelu(z)
        return z, y


class ScaledEmbedding(nn.Module):
    def __init__(self, num, dim, scale=10.0):
        super().__init__()
        self.embedding = nn.Embedding(num, dim)
        self.scale = scale

    def forward(self, x):
        return self.embedding(x) * self.scale


class ChannelGroupNorm(nn.GroupNorm):
    def forward(self, x):
        return super().forward(x.transpose(1, 2)).transpose(1, 2)


class AttentionLayer(nn.Module):
    """What the self- and the cross-attention layers share: the attention (under the name
    each one's weights use), the feed-forward pair, two or three norms, the output norm and
    the layer scales."""

    def __init__(self, attention, norms, d, heads, hidden, activation, norm_out, layer_scale, group_norm):
        super().__init__()
        setattr(self, attention, nn.MultiheadAttention(d, heads, batch_first=True))
        self.linear1 = nn.Linear(d, hidden)
        self.linear2 = nn.Linear(hidden, d)
        for n in range(1, norms + 1):
            setattr(self, "norm%d" % n, ChannelGroupNorm(int(group_norm), d) if group_norm else nn.LayerNorm(d))
        self.norm_out = ChannelGroupNorm(int(norm_out), d) if norm_out else None
        self.gamma_1 = LayerScale(d, 1e-4, True) if layer_scale else nn.Identity()
        self.gamma_2 = LayerScale(d, 1e-4, True) if layer_scale else nn.Identity()
        self.activation = activation

    def feed_forward(self, x):
        return self.linear2(self.activation(self.linear1(x)))

    def out(self, x):
        return self.norm_out(x) if self.norm_out is not None else x


class SelfLayer(AttentionLayer):
    def __init__(self, *args):
        super().__init__("self_attn", 2, *args)

    def forward(self, x):
        y = self.norm1(x)
        x = x + self.gamma_1(self.self_attn(y, y, y, need_weights=False)[0])
        return self.out(x + self.gamma_2(self.feed_forward(self.norm2(x))))


class CrossLayer(AttentionLayer):
    def __init__(self, *args):
        super().__init__("cross_attn", 3, *args)

    def forward(self, q, k):
        k = self.norm2(k)
        x = q + self.gamma_1(self.cross_attn(self.norm1(q), k, k, need_weights=False)[0])
        return self.out(x + self.gamma_2(self.feed_forward(self.norm3(x))))


def sin_embedding(length, dim, max_period):
    pos = torch.arange(length).view(-1, 1, 1).float()
    half = dim // 2
    adim = torch.arange(half).view(1, 1, -1).float()
    phase = pos / (max_period ** (adim / (half - 1)))
    return torch.cat([torch.cos(phase), torch.sin(phase)], dim=-1)


def sin_embedding_2d(d_model, height, width, max_period):
    pe = torch.zeros(d_model, height, width)
    d = d_model // 2
    div = torch.exp(torch.arange(0.0, d, 2) * -(math.log(max_period) / d))
    pos_w = torch.arange(0.0, width).unsqueeze(1)
    pos_h = torch.arange(0.0, height).unsqueeze(1)
    pe[0:d:2] = torch.sin(pos_w * div).transpose(0, 1).unsqueeze(1).repeat(1, height, 1)
    pe[1:d:2] = torch.cos(pos_w * div).transpose(0, 1).unsqueeze(1).repeat(1, height, 1)
    pe[d::2] = torch.sin(pos_h * div).transpose(0, 1).unsqueeze(2).repeat(1, 1, width)
    pe[d + 1::2] = torch.cos(pos_h * div).transpose(0, 1).unsqueeze(2).repeat(1, 1, width)
    return pe[None]


class CrossTransformer(nn.Module):
    def __init__(self, dim, hidden_scale, heads, layers, cross_first, norm_in, norm_out, max_period,
                 layer_scale, gelu, weight_pos_embed, group_norm):
        super().__init__()
        hidden = int(dim * hidden_scale)
        self.parity = 1 if cross_first else 0
        self.max_period = max_period
        self.weight_pos_embed = weight_pos_embed
        act = F.gelu if gelu else F.relu
        self.norm_in = nn.LayerNorm(dim) if norm_in else nn.Identity()
        self.norm_in_t = nn.LayerNorm(dim) if norm_in else nn.Identity()
        self.layers = nn.ModuleList()
        self.layers_t = nn.ModuleList()
        for idx in range(layers):
            cls = SelfLayer if idx % 2 == self.parity else CrossLayer
            self.layers.append(cls(dim, heads, hidden, act, norm_out, layer_scale, group_norm))
            self.layers_t.append(cls(dim, heads, hidden, act, norm_out, layer_scale, group_norm))

    def forward(self, x, xt):
        b, c, fr, t1 = x.shape
        pos2d = sin_embedding_2d(c, fr, t1, self.max_period).to(x)
        pos2d = pos2d.permute(0, 3, 2, 1).reshape(1, t1 * fr, c)
        x = x.permute(0, 3, 2, 1).reshape(b, t1 * fr, c)
        x = self.norm_in(x) + self.weight_pos_embed * pos2d
        t2 = xt.shape[-1]
        xt = xt.permute(0, 2, 1)
        pos = sin_embedding(t2, c, self.max_period).to(xt).permute(1, 0, 2)
        xt = self.norm_in_t(xt) + self.weight_pos_embed * pos
        for idx in range(len(self.layers)):
            if idx % 2 == self.parity:
                x = self.layers[idx](x)
                xt = self.layers_t[idx](xt)
            else:
                old = x
                x = self.layers[idx](x, xt)
                xt = self.layers_t[idx](xt, old)
        x = x.reshape(b, t1, fr, c).permute(0, 3, 2, 1)
        return x, xt.permute(0, 2, 1)


def pad1d_reflect(x, left, right):
    length = x.shape[-1]
    max_pad = max(left, right)
    if length <= max_pad:
        extra = max_pad - length + 1
        extra_right = min(right, extra)
        extra_left = extra - extra_right
        left, right = left - extra_left, right - extra_right
        x = F.pad(x, (extra_left, extra_right))
    return F.pad(x, (left, right), mode="reflect")


class HTDemucs(nn.Module):
    def __init__(self, sources, audio_channels=2, channels=48, channels_time=None, growth=2, nfft=4096,
                 cac=True, depth=4, rewrite=True, freq_emb=0.2, emb_scale=10, kernel_size=8, time_stride=2,
                 stride=4, context=1, context_enc=0, norm_starts=4, norm_groups=4, dconv_mode=1, dconv_depth=2,
                 dconv_comp=8, dconv_init=1e-3, bottom_channels=0, t_layers=5, t_hidden_scale=4.0, t_heads=8,
                 t_norm_in=True, t_group_norm=False, t_norm_out=True, t_max_period=10000.0, t_layer_scale=True,
                 t_gelu=True, t_weight_pos_embed=1.0, t_cross_first=False, samplerate=44100, segment=10,
                 use_train_segment=True, **unused):
        super().__init__()
        if not cac:
            raise WorkerError("El modelo HTDemucs no tiene el formato esperado")
        self.sources = list(sources)
        self.audio_channels = audio_channels
        self.depth = depth
        self.bottom_channels = bottom_channels
        self.samplerate = samplerate
        self.segment = float(segment)
        self.use_train_segment = use_train_segment
        self.nfft = nfft
        self.hop_length = nfft // 4
        self.freq_emb = None
        self.encoder, self.decoder = nn.ModuleList(), nn.ModuleList()
        self.tencoder, self.tdecoder = nn.ModuleList(), nn.ModuleList()
        chin = audio_channels
        chin_z = chin * 2
        chout = channels_time or channels
        chout_z = channels
        freqs = nfft // 2
        dconv_kw = {"depth": dconv_depth, "compress": dconv_comp, "init": dconv_init, "gelu": True}
        for index in range(depth):
            norm = index >= norm_starts
            freq = freqs > 1
            stri, ker, pad, last_freq = stride, kernel_size, True, False
            if not freq:
                ker, stri = time_stride * 2, time_stride
            if freq and freqs <= kernel_size:
                ker, pad, last_freq = freqs, False, True
            kw = {"kernel_size": ker, "stride": stri, "freq": freq, "pad": pad, "norm": norm,
                  "rewrite": rewrite, "norm_groups": norm_groups, "dconv_kw": dconv_kw}
            kwt = dict(kw, freq=0, kernel_size=kernel_size, stride=stride, pad=True)
            if last_freq:
                chout_z = max(chout, chout_z)
                chout = chout_z
            self.encoder.append(HEncLayer(chin_z, chout_z, dconv=dconv_mode & 1, context=context_enc, **kw))
            if freq:
                self.tencoder.append(HEncLayer(chin, chout, dconv=dconv_mode & 1, context=context_enc,
                                               empty=last_freq, **kwt))
            if index == 0:
                chin = audio_channels * len(self.sources)
                chin_z = chin * 2
            self.decoder.insert(0, HDecLayer(chout_z, chin_z, dconv=dconv_mode & 2, last=index == 0,
                                             context=context, **kw))
            if freq:
                self.tdecoder.insert(0, HDecLayer(chout, chin, dconv=dconv_mode & 2, empty=last_freq,
                                                  last=index == 0, context=context, **kwt))
            chin, chin_z = chout, chout_z
            chout, chout_z = int(growth * chout), int(growth * chout_z)
            if freq:
                freqs = 1 if freqs <= kernel_size else freqs // stride
            if index == 0 and freq_emb:
                self.freq_emb = ScaledEmbedding(freqs, chin_z, scale=emb_scale)
                self.freq_emb_scale = freq_emb
        dim = channels * growth ** (depth - 1)
        if bottom_channels:
            self.channel_upsampler = nn.Conv1d(dim, bottom_channels, 1)
            self.channel_downsampler = nn.Conv1d(bottom_channels, dim, 1)
            self.channel_upsampler_t = nn.Conv1d(dim, bottom_channels, 1)
            self.channel_downsampler_t = nn.Conv1d(bottom_channels, dim, 1)
            dim = bottom_channels
        self.crosstransformer = None
        if t_layers > 0:
            self.crosstransformer = CrossTransformer(dim, t_hidden_scale, t_heads, t_layers, t_cross_first,
                                                     t_norm_in, t_norm_out, t_max_period, t_layer_scale,
                                                     t_gelu, t_weight_pos_embed, t_group_norm)

    def training_length(self):
        return int(self.segment * self.samplerate)

    def spec(self, x):
        hl = self.hop_length
        le = int(math.ceil(x.shape[-1] / hl))
        pad = hl // 2 * 3
        x = pad1d_reflect(x, pad, pad + le * hl - x.shape[-1])
        shape = x.shape
        z = torch.stft(x.reshape(-1, shape[-1]), self.nfft, hl, window=torch.hann_window(self.nfft).to(x),
                       win_length=self.nfft, normalized=True, center=True, return_complex=True,
                       pad_mode="reflect")
        z = z.view(*shape[:-1], z.shape[-2], z.shape[-1])[..., :-1, :]
        return z[..., 2:2 + le]

    def ispec(self, z, length):
        hl = self.hop_length
        z = F.pad(F.pad(z, (0, 0, 0, 1)), (2, 2))
        pad = hl // 2 * 3
        le = hl * int(math.ceil(length / hl)) + 2 * pad
        shape = z.shape
        n_fft = 2 * shape[-2] - 2
        x = torch.istft(z.reshape(-1, shape[-2], shape[-1]), n_fft, hl, window=torch.hann_window(n_fft).to(z.real),
                        win_length=n_fft, normalized=True, length=le, center=True)
        x = x.view(*shape[:-2], x.shape[-1])
        return x[..., pad:pad + length]

    def forward(self, mix):
        length = mix.shape[-1]
        length_pre_pad = None
        training_length = length
        if self.use_train_segment:
            training_length = self.training_length()
            if length < training_length:
                length_pre_pad = length
                mix = F.pad(mix, (0, training_length - length))
        z = self.spec(mix)
        b, c, fq, t = z.shape
        x = torch.view_as_real(z).permute(0, 1, 4, 2, 3).reshape(b, c * 2, fq, t)
        mean = x.mean(dim=(1, 2, 3), keepdim=True)
        std = x.std(dim=(1, 2, 3), keepdim=True)
        x = (x - mean) / (1e-5 + std)
        xt = mix
        meant = xt.mean(dim=(1, 2), keepdim=True)
        stdt = xt.std(dim=(1, 2), keepdim=True)
        xt = (xt - meant) / (1e-5 + stdt)
        saved, saved_t, lengths, lengths_t = [], [], [], []
        for idx, encode in enumerate(self.encoder):
            lengths.append(x.shape[-1])
            inject = None
            if idx < len(self.tencoder):
                lengths_t.append(xt.shape[-1])
                tenc = self.tencoder[idx]
                xt = tenc(xt)
                if not tenc.empty:
                    saved_t.append(xt)
                else:
                    inject = xt
            x = encode(x, inject)
            if idx == 0 and self.freq_emb is not None:
                frs = torch.arange(x.shape[-2], device=x.device)
                x = x + self.freq_emb_scale * self.freq_emb(frs).t()[None, :, :, None].expand_as(x)
            saved.append(x)
        if self.crosstransformer is not None:
            if self.bottom_channels:
                bb, cc, ff, tt = x.shape
                x = self.channel_upsampler(x.reshape(bb, cc, ff * tt)).reshape(bb, -1, ff, tt)
                xt = self.channel_upsampler_t(xt)
            x, xt = self.crosstransformer(x, xt)
            if self.bottom_channels:
                bb, cc, ff, tt = x.shape
                x = self.channel_downsampler(x.reshape(bb, cc, ff * tt)).reshape(bb, -1, ff, tt)
                xt = self.channel_downsampler_t(xt)
        offset = self.depth - len(self.tdecoder)
        for idx, decode in enumerate(self.decoder):
            x, pre = decode(x, saved.pop(-1), lengths.pop(-1))
            if idx >= offset:
                tdec = self.tdecoder[idx - offset]
                length_t = lengths_t.pop(-1)
                if tdec.empty:
                    xt, _ = tdec(pre[:, :, 0], None, length_t)
                else:
                    xt, _ = tdec(xt, saved_t.pop(-1), length_t)
        s = len(self.sources)
        x = x.view(b, s, -1, fq, t) * std[:, None] + mean[:, None]
        zout = torch.view_as_complex(x.view(b, s, -1, 2, fq, t).permute(0, 1, 2, 4, 5, 3).contiguous())
        x = self.ispec(zout, training_length)
        xt = xt.view(b, s, -1, training_length) * stdt[:, None] + meant[:, None]
        x = xt + x
        if length_pre_pad:
            x = x[..., :length_pre_pad]
        return x


def separate_segments(model, mix, report, overlap=0.25):
    """mix: (channels, samples). Returns (sources, channels, samples)."""
    seg = model.training_length()
    stride = int((1 - overlap) * seg)
    length = mix.shape[-1]
    weight = torch.cat([torch.arange(1, seg // 2 + 1), torch.arange(seg - seg // 2, 0, -1)]).float()
    weight = weight / weight.max()
    out = torch.zeros(len(model.sources), mix.shape[0], length)
    total = torch.zeros(length)
    offsets = list(range(0, length, stride))
    for n, offset in enumerate(offsets):
        report(n / len(offsets))
        chunk = mix[:, offset:offset + seg]
        got = chunk.shape[-1]
        with torch.no_grad():
            part = model(F.pad(chunk, (0, seg - got))[None])[0, ..., :got]
        out[..., offset:offset + got] += weight[:got] * part.cpu()
        total[offset:offset + got] += weight[:got]
    return out / total
