"""The "separate" command: a song split into stems by the hybrid transformer Demucs
network (nets.demucs) built from the constructor arguments its package carries."""

import os

from .convert import _resample
from .downloads import ensure_stems_model
from .events import EXIT_USAGE, WorkerError, progress, req_str
from .safe_unpickler import import_torch, load_state_only, pick_device
from .wav_files import read_wav, write_wav

STEM_LABELS = {"vocals": "Voz", "drums": "Bateria", "bass": "Bajo", "other": "Otros",
               "accompaniment": "Acompanamiento", "guitar": "Guitarra", "piano": "Piano"}
STEM_ORDER = ("vocals", "drums", "bass", "other")


def _safe_file_part(text):
    bad = '<>:"/\\|?*'
    out = "".join("_" if (c in bad or ord(c) < 32) else c for c in text).rstrip(" .")
    return out or "Pista"


def _unique_path(path):
    if not os.path.exists(path):
        return path
    stem, ext = os.path.splitext(path)
    for n in range(2, 100000):
        candidate = "%s (%d)%s" % (stem, n, ext)
        if not os.path.exists(candidate):
            return candidate
    return path


def cmd_separate(request):
    src = req_str(request, "input")
    out_dir = req_str(request, "out_dir")
    base_name = _safe_file_part(req_str(request, "base_name", allow_empty=True))
    mode = req_str(request, "mode")
    model_dir = req_str(request, "model_dir")
    if mode not in ("2", "4"):
        raise WorkerError("Peticion danada: \"mode\" debe ser \"2\" o \"4\"", EXIT_USAGE)
    progress("Leyendo el audio", 0.02)
    rate, channels = read_wav(src)
    os.makedirs(out_dir, exist_ok=True)
    target = ensure_stems_model(model_dir)
    progress("Cargando el modelo HTDemucs", 0.3)
    pkg = load_state_only(target, "El modelo HTDemucs")
    if not isinstance(pkg, dict) or not isinstance(pkg.get("state"), dict) or \
            not isinstance(pkg.get("kwargs", {}), dict) or not isinstance(pkg.get("args", ()), (tuple, list)):
        raise WorkerError("El modelo HTDemucs no tiene el formato esperado")

    import numpy as np
    torch = import_torch()
    from .nets.demucs import HTDemucs, separate_segments
    try:
        net = HTDemucs(*pkg.get("args", ()), **pkg.get("kwargs", {}))
    except (TypeError, ValueError, ZeroDivisionError):
        raise WorkerError("El modelo HTDemucs no tiene el formato esperado")
    missing, _ = net.load_state_dict(pkg["state"], strict=False)
    if missing:
        raise WorkerError("El modelo HTDemucs no tiene el formato esperado (faltan pesos)")
    device = pick_device(torch, request.get("device", "auto"))
    net = net.eval().to(device)
    sources = net.sources
    if mode == "2" and "vocals" not in sources:
        raise WorkerError("El modelo HTDemucs no separa la voz")

    mix = np.asarray(channels, dtype=np.float32)
    if mix.shape[0] < net.audio_channels:
        mix = np.repeat(mix[:1], net.audio_channels, axis=0)
    mix = mix[:net.audio_channels]
    mix = np.stack([_resample(ch, rate, net.samplerate) for ch in mix])
    ref = mix.mean(axis=0)
    centre = float(ref.mean())
    scale = float(ref.std()) or 1.0
    wav = torch.from_numpy((mix - centre) / scale).to(device)
    out = separate_segments(net, wav, lambda f: progress("Separando pistas", 0.35 + 0.55 * f))
    out = out.numpy() * scale + centre

    stems = {name: out[i] for i, name in enumerate(sources)}
    if mode == "2":
        accompaniment = sum(out[i] for i, name in enumerate(sources) if name != "vocals")
        stems = {"vocals": stems["vocals"], "accompaniment": accompaniment}
    order = sorted(stems, key=lambda k: (STEM_ORDER.index(k) if k in STEM_ORDER else len(STEM_ORDER), k))
    written = []
    for key in order:
        progress("Guardando las pistas", 0.9 + 0.1 * len(written) / len(order))
        data = np.stack([_resample(ch.astype(np.float32), net.samplerate, rate) for ch in stems[key]])
        frames = len(channels[0])
        data = np.pad(data, ((0, 0), (0, max(0, frames - data.shape[1]))))[:, :frames]
        label = STEM_LABELS.get(key, key)
        path = _unique_path(os.path.join(out_dir, "%s - %s.wav" % (base_name, label)))
        write_wav(path, rate, [ch.tolist() for ch in data])
        written.append({"stem": key, "label": label, "path": os.path.abspath(path),
                        "peak": float(np.max(np.abs(data))) if data.size else 0.0})
    return {"stems": written, "device": device}
