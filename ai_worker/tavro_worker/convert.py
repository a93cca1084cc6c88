"""The "convert" command: one voice turned into another with the content features
(nets.hubert), the pitch (nets.rmvpe), the voice model's synthesiser (nets.synthesizer)
and optionally the index blend."""

import os

from . import downloads
from .events import WorkerError, progress, req_num, req_str
from .index_blend import index_blend
from .models import model_facts, open_model
from .safe_unpickler import fit_cpu_threads, import_torch, load_state_only, load_weights, pick_device
from .wav_files import read_wav, write_wav


def _load_module(cls, state, what):
    net = cls(state)
    missing, unexpected = net.load_state_dict(state, strict=False)
    if missing:
        raise WorkerError("%s no tiene el formato esperado (faltan pesos)" % what)
    return net.eval()


def _resample(x, src, dst):
    if src == dst:
        return x
    from math import gcd
    from scipy.signal import resample_poly
    g = gcd(int(src), int(dst))
    return resample_poly(x, int(dst) // g, int(src) // g).astype(x.dtype)


def _frame_rms(x, frame, hop):
    import numpy as np
    padded = np.pad(x, (frame // 2, frame // 2), mode="reflect") if len(x) > frame // 2 else np.pad(x, (frame // 2, frame // 2))
    n = 1 + max(0, (len(padded) - frame) // hop)
    return np.array([np.sqrt(np.mean(padded[i * hop:i * hop + frame] ** 2)) for i in range(n)])


def _match_rms(source, sr1, target, sr2, rate):
    """Blends the loudness envelope: rate 0 follows the source take, 1 keeps the model's."""
    import numpy as np
    r1 = _frame_rms(source, sr1 // 2 * 2, sr1 // 2)
    r2 = _frame_rms(target, sr2 // 2 * 2, sr2 // 2)
    pos = np.linspace(0, 1, len(target))
    e1 = np.interp(pos, np.linspace(0, 1, len(r1)), r1)
    e2 = np.maximum(np.interp(pos, np.linspace(0, 1, len(r2)), r2), 1e-6)
    return target * (np.power(e1, 1 - rate) * np.power(e2, rate - 1))



def _high_pass(x, sr):
    from scipy.signal import butter, filtfilt
    b, a = butter(N=5, Wn=48, btype="high", fs=sr)
    return filtfilt(b, a, x).astype(x.dtype) if len(x) > 3 * max(len(a), len(b)) else x


def cmd_convert(request):
    base_dir = req_str(request, "base_dir")
    model = req_str(request, "model")
    index = req_str(request, "index", allow_empty=True)
    src = req_str(request, "input")
    dst = req_str(request, "output")
    out_sr = int(req_num(request, "out_sr", 48000, 8000, 384000))
    transpose = float(req_num(request, "transpose", 0, -24, 24))
    index_rate = float(req_num(request, "index_rate", 0, 0, 1))
    protect = float(req_num(request, "protect", 0.33, 0, 0.5))
    rms_mix = float(req_num(request, "rms_mix", 0.25, 0, 1))
    speaker = int(req_num(request, "speaker", 0, 0, 1 << 20))
    seed = int(req_num(request, "seed", 0, 0, (1 << 31) - 1))
    if index and not os.path.isfile(index):
        raise WorkerError("No se encuentra el indice del modelo de voz")
    progress("Leyendo el audio", 0.02)
    rate, channels = read_wav(src)
    progress("Cargando el modelo de voz", 0.05)
    cpt, _, embedded = open_model(model)
    facts = model_facts(cpt)
    if not facts["f0"]:
        raise WorkerError("Los modelos sin entonacion no se admiten")
    weights = cpt["weight"]
    if not isinstance(weights, dict) or "emb_g.weight" not in weights or "enc_p.emb_phone.weight" not in weights:
        raise WorkerError("El archivo no es un modelo de voz RVC")
    speakers = int(weights["emb_g.weight"].shape[0])
    if speaker >= speakers:
        raise WorkerError("El modelo no tiene la voz numero %d" % speaker)
    paths = {m["name"]: os.path.join(base_dir, m["name"]) for m in downloads.BASE_MODELS}
    for m in downloads.BASE_MODELS:
        if not os.path.isfile(paths[m["name"]]):
            raise WorkerError("Faltan los modelos base (%s): reinstala el motor de voz" % m["label"])

    import numpy as np
    torch = import_torch()
    from torch.nn import functional as F
    from .nets.hubert import Hubert
    from .nets.rmvpe import Rmvpe, rmvpe_f0
    from .nets.synthesizer import Synthesizer
    device = pick_device(torch, request.get("device", "auto"))
    if device == "cpu":
        fit_cpu_threads(torch)
    torch.manual_seed(seed)
    np.random.seed(seed)

    progress("Cargando los modelos base", 0.08)
    hubert_pkg = load_state_only(paths["hubert_base.pt"], "El modelo base HuBERT")
    hubert_state = hubert_pkg.get("model") if isinstance(hubert_pkg, dict) else None
    if not isinstance(hubert_state, dict):
        raise WorkerError("El modelo base HuBERT no tiene el formato esperado")
    hubert = _load_module(Hubert, hubert_state, "El modelo base HuBERT").to(device)
    rmvpe_state = load_weights(paths["rmvpe.pt"], "El modelo base RMVPE")
    if not isinstance(rmvpe_state, dict):
        raise WorkerError("El modelo base RMVPE no tiene el formato esperado")
    rmvpe = _load_module(Rmvpe, rmvpe_state, "El modelo base RMVPE").to(device)

    config = list(cpt["config"])
    config[-3] = speakers
    feat_dim = int(weights["enc_p.emb_phone.weight"].shape[1])
    try:
        net = Synthesizer(config, feat_dim)
    except (TypeError, ValueError):
        raise WorkerError("El modelo de voz RVC no trae su configuracion")
    missing, _ = net.load_state_dict(weights, strict=False)
    if [k for k in missing if not k.startswith("enc_q.")]:
        raise WorkerError("El modelo de voz no tiene el formato esperado (faltan pesos)")
    net = net.eval().to(device)
    tgt_sr = int(config[17])
    v1 = facts["version"] != "v2"

    mono = np.mean(np.asarray(channels, dtype=np.float32), axis=0)
    input_seconds = len(mono) / rate
    audio = _high_pass(_resample(mono, rate, 16000), 16000)
    pad = 16000  # one second of context on each side of every segment
    mode = "reflect" if len(audio) > pad else "constant"
    padded = np.pad(audio, (pad, pad), mode=mode).astype(np.float32)
    segment = 16000 * 20
    starts = list(range(0, max(len(audio), 1), segment))
    sid = torch.LongTensor([speaker]).to(device)
    f0_min, f0_max = 50.0, 1100.0
    mel_min, mel_max = 1127 * np.log(1 + f0_min / 700), 1127 * np.log(1 + f0_max / 700)
    pieces = []
    for n, start in enumerate(starts):
        progress("Convirtiendo la voz", 0.15 + 0.75 * n / len(starts))
        chunk = padded[start:start + min(segment, len(audio) - start) + 2 * pad]
        f0 = rmvpe_f0(rmvpe, chunk, device) * 2 ** (transpose / 12)
        p_len = len(chunk) // 160
        f0 = np.pad(f0, (0, max(0, p_len - len(f0))))[:p_len]
        f0_mel = 1127 * np.log(1 + f0 / 700)
        voiced = f0_mel > 0
        f0_mel[voiced] = (f0_mel[voiced] - mel_min) * 254 / (mel_max - mel_min) + 1
        coarse = np.rint(np.clip(f0_mel, 1, 255)).astype(np.int64)
        with torch.no_grad():
            feats = hubert(torch.from_numpy(chunk).unsqueeze(0).to(device), 9 if v1 else 12)
            if v1 and hubert.final_proj is not None:
                feats = hubert.final_proj(feats)
            if feats.shape[-1] != feat_dim:
                raise WorkerError("El modelo de voz no es de la version de los modelos base (%s)" % facts["version"])
            feats0 = feats.clone()
            if index_rate > 0 and (index or embedded is not None):
                blended = index_blend(feats[0].cpu().numpy(), index, embedded, index_rate)
                feats = torch.from_numpy(blended.astype(np.float32)).unsqueeze(0).to(device)
            feats = F.interpolate(feats.permute(0, 2, 1), scale_factor=2).permute(0, 2, 1)
            feats0 = F.interpolate(feats0.permute(0, 2, 1), scale_factor=2).permute(0, 2, 1)
            frames = min(p_len, feats.shape[1])
            pitch = torch.from_numpy(coarse[:frames]).unsqueeze(0).to(device)
            pitchf = torch.from_numpy(f0[:frames].astype(np.float32)).unsqueeze(0).to(device)
            feats, feats0 = feats[:, :frames], feats0[:, :frames]
            if protect < 0.5:
                keep = torch.where(pitchf > 0, torch.ones_like(pitchf), torch.full_like(pitchf, protect)).unsqueeze(-1)
                feats = feats * keep + feats0 * (1 - keep)
            out = net.infer(feats, torch.LongTensor([frames]).to(device), pitch, pitchf, sid)[0, 0]
        out = out.float().cpu().numpy()
        trim = tgt_sr * pad // 16000
        pieces.append(out[trim:len(out) - trim] if len(out) > 2 * trim else out[:0])
    result = np.concatenate(pieces) if pieces else np.zeros(0, dtype=np.float32)
    if rms_mix < 1 and len(result) and len(audio):
        result = _match_rms(audio, 16000, result, tgt_sr, rms_mix)
    result = _resample(result.astype(np.float32), tgt_sr, out_sr)
    # The converted take lines up with the original: same length as the input.
    want = int(round(input_seconds * out_sr))
    result = np.pad(result, (0, max(0, want - len(result))))[:want]
    peak = float(np.max(np.abs(result))) if len(result) else 0.0
    if peak > 0.99:
        result = result * (0.99 / peak)
        peak = 0.99
    progress("Guardando", 0.95)
    write_wav(dst, out_sr, [result.tolist()])
    return {"seconds": len(result) / out_sr, "input_seconds": input_seconds, "device": device, "peak": peak}
