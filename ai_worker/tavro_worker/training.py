"""The "train" command: the RVC synthesiser (with its posterior encoder) trained against a
multi-period discriminator on the prepared dataset, both started from the pretrained pair
for the model's rate (fetched once into the base folder), with mel, KL, feature-matching
and adversarial losses. Reports every step ("step") and every epoch ("epoch"), writes the
resume checkpoint "checkpoints/latest.pt" at every save interval, at a pause and at the end
("saved"), and looks for the pause file after every step. The networks are those of
nets.synthesizer and nets.discriminator, their sizes read from the pretrained weights.

A checkpoint holds tensors, integers and texts only (no floating-point numbers: the
restricted loader of older PyTorch refuses them), so it reads back with
torch.load(weights_only=True) like every other file this worker opens."""

import os
import random
import time

from .dataset import CHECKPOINT, DATASET_DIR, load_manifest, rate_info
from .downloads import ensure_pretrained
from .events import WorkerError, emit, req_bool, req_num, req_str
from .nets import count_keys
from .safe_unpickler import fit_cpu_threads, import_torch, load_weights, pick_device
from .wav_files import read_wav_array, write_atomic

BASE_LR = 1e-4
LR_DECAY = 0.999875
BETAS = (0.8, 0.99)
EPS = 1e-9
C_MEL = 45.0
C_KL = 1.0
F0_MIN, F0_MAX = 50.0, 1100.0

_BAD_G = "Los pesos preentrenados del generador no tienen el formato esperado"


def generator_config(sd, info):
    """The synthesiser's configuration list read from its weights and the rate's table;
    returns (config, feature size, posterior encoder layers, posterior kernel)."""
    def shape(key):
        if key not in sd or not hasattr(sd[key], "shape"):
            raise WorkerError(_BAD_G)
        return tuple(sd[key].shape)

    hidden, feat_dim = shape("enc_p.emb_phone.weight")
    inter = shape("enc_p.proj.weight")[0] // 2
    layers = count_keys(sd, "enc_p.encoder.attn_layers.%d.conv_q.weight")
    filters, _, kernel = shape("enc_p.encoder.ffn_layers.0.conv_1.weight")
    heads = max(1, hidden // shape("enc_p.encoder.attn_layers.0.emb_rel_k")[2])
    uic = shape("dec.conv_pre.weight")[0]
    n_ups = count_keys(sd, "dec.ups.%d.weight_v")
    if n_ups == 0 or layers == 0:
        raise WorkerError(_BAD_G)
    uk = [shape("dec.ups.%d.weight_v" % i)[2] for i in range(n_ups)]
    if "dec.resblocks.0.convs1.0.weight_v" in sd:
        resblock, first = "1", "dec.resblocks.%d.convs1.0.weight_v"
        n_dil = count_keys(sd, "dec.resblocks.0.convs1.%d.weight_v")
        dil = [1, 3, 5, 7, 9][:max(n_dil, 0)] if n_dil <= 5 else []
    else:
        resblock, first = "2", "dec.resblocks.%d.convs.0.weight_v"
        n_dil = count_keys(sd, "dec.resblocks.0.convs.%d.weight_v")
        dil = [1, 3, 5, 7][:n_dil] if n_dil <= 4 else []
    n_res = count_keys(sd, first)
    if n_res == 0 or n_res % n_ups or n_dil == 0 or n_dil > len(dil):
        raise WorkerError(_BAD_G)
    nk = n_res // n_ups
    rk = [shape(first % j)[2] for j in range(nk)]
    rd = [list(dil) for _ in range(nk)]
    # Upsampling rates: the noise convolutions stride by the product of the later rates.
    hop = info["hop"]
    strides = [shape("dec.noise_convs.%d.weight" % i)[2] // 2 for i in range(n_ups - 1)] + [1]
    ur = [hop // strides[0]] + [strides[i - 1] // strides[i] for i in range(1, n_ups)]
    prod = 1
    for u in ur:
        prod *= u
    spec = shape("enc_q.pre.weight")[1]
    if prod != hop or min(ur) < 1 or spec != info["n_fft"] // 2 + 1:
        raise WorkerError("Los pesos preentrenados no son de la frecuencia del modelo (%d Hz)" % info["sr"])
    spk, gin = shape("emb_g.weight")
    q_layers = count_keys(sd, "enc_q.enc.in_layers.%d.weight_v")
    if q_layers == 0:
        raise WorkerError(_BAD_G)
    q_kernel = shape("enc_q.enc.in_layers.0.weight_v")[2]
    config = [spec, info["segment"], inter, hidden, filters, heads, layers, kernel, 0, resblock, rk, rd, ur,
              uic, uk, spk, gin, info["sr"]]
    return config, feat_dim, q_layers, q_kernel


def mel_filters(sr, n_fft, n_mels):
    """Triangular mel filters (Slaney's mel scale and area normalisation), 0 Hz to sr / 2."""
    import numpy as np

    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        lin = f / (200.0 / 3)
        return np.where(f >= 1000, 15 + np.log(np.maximum(f, 1e-9) / 1000) / (np.log(6.4) / 27), lin)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        return np.where(m >= 15, 1000 * np.exp((np.log(6.4) / 27) * (m - 15)), m * (200.0 / 3))

    freqs = np.linspace(0, sr / 2, 1 + n_fft // 2)
    edges = mel_to_hz(np.linspace(hz_to_mel(0), hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(edges)
    ramps = edges[:, None] - freqs[None, :]
    w = np.zeros((n_mels, len(freqs)))
    for i in range(n_mels):
        w[i] = np.maximum(0, np.minimum(-ramps[i] / fdiff[i], ramps[i + 2] / fdiff[i + 1]))
    w *= (2.0 / (edges[2:n_mels + 2] - edges[:n_mels]))[:, None]
    return w.astype(np.float32)


def coarse_pitch(f0):
    import numpy as np
    mel_min, mel_max = 1127 * np.log(1 + F0_MIN / 700), 1127 * np.log(1 + F0_MAX / 700)
    f0_mel = 1127 * np.log(1 + f0 / 700)
    voiced = f0_mel > 0
    f0_mel[voiced] = (f0_mel[voiced] - mel_min) * 254 / (mel_max - mel_min) + 1
    return np.rint(np.clip(f0_mel, 1, 255)).astype(np.int64)


class _Frames:
    """Spectrogram and log-mel of waveforms at the model's rate."""

    def __init__(self, torch, info, device):
        self.torch = torch
        self.n_fft = info["n_fft"]
        self.hop = info["hop"]
        self.window = torch.hann_window(self.n_fft, device=device)
        self.mel = torch.from_numpy(mel_filters(info["sr"], self.n_fft, info["mels"])).to(device)

    def spec(self, wave):
        torch = self.torch
        pad = (self.n_fft - self.hop) // 2
        x = torch.nn.functional.pad(wave.unsqueeze(1), (pad, pad), mode="reflect").squeeze(1)
        s = torch.stft(x, self.n_fft, self.hop, self.n_fft, window=self.window, center=False,
                       return_complex=True)
        return torch.sqrt(s.real ** 2 + s.imag ** 2 + 1e-6)

    def log_mel(self, wave):
        return self.torch.log(self.torch.clamp(self.mel @ self.spec(wave), min=1e-5))


def _load_piece(folder, pid, hop, np):
    sr, frames = read_wav_array(os.path.join(folder, "wavs", pid + ".wav"))
    wav = frames[:, 0]
    feats = np.load(os.path.join(folder, "feats", pid + ".npy"), allow_pickle=False)
    f0 = np.load(os.path.join(folder, "feats", pid + ".f0.npy"), allow_pickle=False)
    phone = np.repeat(feats, 2, axis=0)
    t = min(len(wav) // hop, len(phone), len(f0))
    if t < 1:
        raise WorkerError("El dataset esta danado: preparalo de nuevo")
    f0 = f0[:t].astype(np.float32)
    return {"wav": wav[:t * hop].astype(np.float32), "phone": phone[:t].astype(np.float32), "f0": f0,
            "pitch": coarse_pitch(f0.copy()), "frames": t}


def _batch(items, segment, hop, torch, np, device):
    t_max = max(max(it["frames"] for it in items), segment)
    b = len(items)
    dim = items[0]["phone"].shape[1]
    phone = np.zeros((b, t_max, dim), np.float32)
    pitch = np.ones((b, t_max), np.int64)
    f0 = np.zeros((b, t_max), np.float32)
    wav = np.zeros((b, t_max * hop), np.float32)
    lengths = np.zeros(b, np.int64)
    for i, it in enumerate(items):
        t = it["frames"]
        phone[i, :t] = it["phone"]
        pitch[i, :t] = it["pitch"]
        f0[i, :t] = it["f0"]
        wav[i, :t * hop] = it["wav"]
        lengths[i] = t
    as_t = lambda a: torch.from_numpy(a).to(device)  # noqa: E731
    return as_t(phone), as_t(pitch), as_t(f0), as_t(wav), as_t(lengths)


def _losses():
    def feature_loss(fmap_r, fmap_g):
        loss = 0
        for dr, dg in zip(fmap_r, fmap_g):
            for r, g in zip(dr, dg):
                loss = loss + (r.detach() - g).abs().mean()
        return loss * 2

    def discriminator_loss(real, fake):
        loss = 0
        for r, g in zip(real, fake):
            loss = loss + ((1 - r) ** 2).mean() + (g ** 2).mean()
        return loss

    def generator_loss(fake):
        loss = 0
        for g in fake:
            loss = loss + ((1 - g) ** 2).mean()
        return loss

    def kl_loss(z_p, logs_q, m_p, logs_p, mask):
        kl = logs_p - logs_q - 0.5 + 0.5 * ((z_p - m_p) ** 2) * (-2.0 * logs_p).exp()
        return (kl * mask).sum() / mask.sum()

    return feature_loss, discriminator_loss, generator_loss, kl_loss


def _optimizer_state(opt, torch):
    """The per-parameter moments of an optimiser, numbers as tensors."""
    state = {}
    for key, value in opt.state_dict()["state"].items():
        state[int(key)] = {k: (v if hasattr(v, "shape") else torch.tensor(v)) for k, v in value.items()}
    return state


def _restore_optimizer(opt, state, torch, what):
    sd = opt.state_dict()
    if not isinstance(state, dict):
        raise WorkerError("El punto de control esta danado (%s)" % what)
    sd["state"] = state
    try:
        opt.load_state_dict(sd)
    except (ValueError, KeyError, RuntimeError):
        raise WorkerError("El punto de control esta danado (%s)" % what)


def _save(path, payload, torch):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_atomic(path, lambda part: torch.save(payload, part), "No se pudo guardar el punto de control: %s")
    emit({"event": "saved", "epoch": payload["epoch"], "path": path})


def _finite(x):
    return x == x and x not in (float("inf"), float("-inf"))


def cmd_train(request):
    run_dir = req_str(request, "run_dir")
    base_dir = req_str(request, "base_dir")
    epochs = int(req_num(request, "epochs", 100, 1, 2000))
    batch_size = int(req_num(request, "batch_size", 4, 1, 32))
    save_every = int(req_num(request, "save_every", 5, 1, 100))
    resume = req_bool(request, "resume", False)
    pause_file = req_str(request, "pause_file", allow_empty=True)
    seed = int(req_num(request, "seed", 1234, 0, (1 << 31) - 1))
    manifest = load_manifest(run_dir)
    rate = manifest["sample_rate"]
    info = rate_info(rate)
    train_ids, val_ids = manifest["train"], manifest["val"]
    if not train_ids:
        raise WorkerError("El dataset no tiene trozos para entrenar: anade mas audio")
    checkpoint = os.path.join(run_dir, CHECKPOINT)
    saved = None
    if resume:
        if not os.path.isfile(checkpoint):
            raise WorkerError("No hay un punto de control que reanudar")
        saved = load_weights(checkpoint, "El punto de control")
        if not isinstance(saved, dict) or not isinstance(saved.get("generator"), dict) or \
                not isinstance(saved.get("discriminator"), dict) or not isinstance(saved.get("epoch"), int):
            raise WorkerError("El punto de control esta danado")
        if saved.get("dataset") != manifest.get("id"):
            raise WorkerError("El punto de control es de otro dataset: empieza de cero")

    import numpy as np
    torch = import_torch()
    from .nets.discriminator import BAD_WEIGHTS as BAD_D, Discriminator
    from .nets.synthesizer import TrainableSynthesizer
    device = pick_device(torch, request.get("device", "auto"))
    if device == "cpu":
        fit_cpu_threads(torch)

    def stage(text, value):
        emit({"event": "progress", "stage": text, "value": max(0.0, min(1.0, value)), "device": device})

    stage("Preparando el entrenamiento", 0.0)
    pre_g = pre_d = None
    if saved is None:
        pretrained = ensure_pretrained(base_dir, rate)
        stage("Cargando los pesos preentrenados", 0.0)
        pre_g = load_weights(pretrained["G"], "Los pesos preentrenados del generador")
        pre_d = load_weights(pretrained["D"], "Los pesos preentrenados del discriminador")
        g_state = pre_g.get("model") if isinstance(pre_g, dict) and isinstance(pre_g.get("model"), dict) else pre_g
        d_state = pre_d.get("model") if isinstance(pre_d, dict) and isinstance(pre_d.get("model"), dict) else pre_d
        if not isinstance(g_state, dict):
            raise WorkerError(_BAD_G)
        if not isinstance(d_state, dict):
            raise WorkerError(BAD_D)
    else:
        g_state, d_state = saved["generator"], saved["discriminator"]
    config, feat_dim, q_layers, q_kernel = generator_config(g_state, info)
    if feat_dim != manifest.get("feature_dim"):
        raise WorkerError("Los pesos preentrenados no son de la version de los modelos base (rasgos de %d, "
                          "el dataset tiene %s)" % (feat_dim, manifest.get("feature_dim")))
    net_g = TrainableSynthesizer(config, feat_dim, q_layers, q_kernel)
    net_d = Discriminator(d_state)
    for net, state, bad in ((net_g, g_state, _BAD_G), (net_d, d_state, BAD_D)):
        try:
            missing, _ = net.load_state_dict(state, strict=False)
        except RuntimeError:
            raise WorkerError(bad)
        if missing:
            raise WorkerError(bad)
    net_g.to(device).train()
    net_d.to(device).train()

    lr = BASE_LR
    source = saved if saved is not None else pre_g
    if isinstance(source, dict) and "learning_rate" in source:
        value = source["learning_rate"]
        value = float(value) if hasattr(value, "shape") or isinstance(value, (int, float)) else 0
        if 0 < value < 1:
            lr = value
    opt_g = torch.optim.AdamW(net_g.parameters(), lr, betas=BETAS, eps=EPS)
    opt_d = torch.optim.AdamW(net_d.parameters(), lr, betas=BETAS, eps=EPS)
    done_epochs = 0
    global_step = 0
    if saved is not None:
        _restore_optimizer(opt_g, saved.get("optimizer_g"), torch, "generador")
        _restore_optimizer(opt_d, saved.get("optimizer_d"), torch, "discriminador")
        done_epochs = saved["epoch"]
        global_step = saved.get("global_step") if isinstance(saved.get("global_step"), int) else 0

    def payload(epoch):
        return {"format": 1, "generator": net_g.state_dict(), "discriminator": net_d.state_dict(),
                "optimizer_g": _optimizer_state(opt_g, torch), "optimizer_d": _optimizer_state(opt_d, torch),
                "epoch": int(epoch), "global_step": int(global_step), "config": config,
                "feature_dim": int(feat_dim), "sample_rate": rate, "version": "v2", "seed": seed,
                "batch_size": batch_size, "dataset": manifest.get("id"), "learning_rate": torch.tensor(lr),
                "f0": 1}

    folder = os.path.join(run_dir, DATASET_DIR)
    hop = info["hop"]
    segment = info["segment"]
    frames = _Frames(torch, info, device)
    feature_loss, discriminator_loss, generator_loss, kl_loss = _losses()
    sid = torch.zeros(1, dtype=torch.long, device=device)
    steps = -(-len(train_ids) // batch_size)
    result = {"epochs": epochs, "device": device, "steps": steps, "checkpoint": checkpoint}

    if done_epochs >= epochs:
        result.update({"status": "finished", "epoch": done_epochs, "global_step": global_step})
        return result

    def validate():
        if not val_ids:
            return None
        net_g.eval()
        total = 0.0
        with torch.no_grad(), torch.random.fork_rng(devices=[]):
            torch.manual_seed(seed)
            for pid in val_ids:
                it = _load_piece(folder, pid, hop, np)
                phone, pitch, f0, wav, lengths = _batch([it], 1, hop, torch, np, device)
                t = it["frames"]
                out = net_g.infer(phone[:, :t], lengths, pitch[:, :t], f0[:, :t], sid)[:, 0, :t * hop]
                total += float((frames.log_mel(wav[:, :t * hop]) - frames.log_mel(out)).abs().mean())
        net_g.train()
        return total / len(val_ids)

    torch.manual_seed(seed + done_epochs)
    recent = []
    stage("Entrenando", 0.0)
    for epoch in range(done_epochs + 1, epochs + 1):
        for group in opt_g.param_groups + opt_d.param_groups:
            group["lr"] = lr * LR_DECAY ** (epoch - 1)
        order = list(train_ids)
        random.Random(seed * 100003 + epoch).shuffle(order)
        sums = {"loss_mel": 0.0, "loss_kl": 0.0, "loss_fm": 0.0, "loss_gen": 0.0, "loss_disc": 0.0}
        started = time.monotonic()
        paused = False
        for step in range(1, steps + 1):
            t0 = time.monotonic()
            items = [_load_piece(folder, pid, hop, np) for pid in order[(step - 1) * batch_size:step * batch_size]]
            phone, pitch, f0, wav, lengths = _batch(items, segment, hop, torch, np, device)
            spec = frames.spec(wav)[:, :, :phone.shape[1]]
            y_hat, ids, (z_p, logs_q, m_p, logs_p, mask) = net_g(phone, lengths, pitch, f0, spec, lengths,
                                                                  sid.expand(len(items)))
            y = torch.stack([wav[i, int(ids[i]) * hop:(int(ids[i]) + segment) * hop] for i in range(len(items))])
            y = y.unsqueeze(1)

            real, fake, _, _ = net_d(y, y_hat.detach())
            loss_disc = discriminator_loss(real, fake)
            opt_d.zero_grad()
            loss_disc.backward()
            opt_d.step()

            real, fake, fmap_r, fmap_g = net_d(y, y_hat)
            loss_mel = (frames.log_mel(y[:, 0]) - frames.log_mel(y_hat[:, 0])).abs().mean()
            loss_kl = kl_loss(z_p, logs_q, m_p, logs_p, mask)
            loss_fm = feature_loss(fmap_r, fmap_g)
            loss_gen = generator_loss(fake)
            total = loss_gen + loss_fm + loss_mel * C_MEL + loss_kl * C_KL
            opt_g.zero_grad()
            total.backward()
            opt_g.step()
            global_step += 1

            values = {"loss_mel": float(loss_mel), "loss_kl": float(loss_kl), "loss_fm": float(loss_fm),
                      "loss_gen": float(loss_gen), "loss_disc": float(loss_disc)}
            if not all(_finite(v) for v in values.values()):
                raise WorkerError("El entrenamiento se volvio inestable (perdidas no numericas); se conserva el "
                                  "ultimo punto de control")
            for k, v in values.items():
                sums[k] += v
            recent = (recent + [time.monotonic() - t0])[-20:]
            event = {"event": "step", "epoch": epoch, "epochs": epochs, "step": step, "steps": steps,
                     "global_step": global_step, "sec_per_step": sum(recent) / len(recent)}
            event.update(values)
            emit(event)
            if pause_file and os.path.exists(pause_file):
                paused = True
                break

        if paused and step < steps:
            # Mid-epoch: the weights are kept, the epoch is done again on resuming.
            _save(checkpoint, payload(epoch - 1), torch)
            result.update({"status": "paused", "epoch": epoch - 1, "global_step": global_step,
                           "paused_at": {"epoch": epoch, "step": step, "steps": steps}})
            return result

        record = {"event": "epoch", "epoch": epoch, "epochs": epochs, "steps": steps, "global_step": global_step,
                  "seconds": round(time.monotonic() - started, 3), "lr": lr * LR_DECAY ** (epoch - 1)}
        for k, v in sums.items():
            record[k] = v / steps
        val = validate()
        if val is not None:
            record["val_mel"] = val
        emit(record)
        if paused or epoch % save_every == 0 or epoch == epochs:
            _save(checkpoint, payload(epoch), torch)
        if paused:
            result.update({"status": "paused", "epoch": epoch, "global_step": global_step,
                           "paused_at": {"epoch": epoch, "step": steps, "steps": steps}})
            return result

    result.update({"status": "finished", "epoch": epochs, "global_step": global_step})
    return result
