"""The "dataset" command: the training's copied recordings cut at their silences into
pieces of a few seconds, cleaned (rumble filtered, level evened), resampled to the model's
rate and to 16 kHz, with HuBERT content features, RMVPE pitch, a validation split and the
feature index the exported model carries. Everything lands in the run folder's "dataset"
(built beside it and swapped in whole, so a failed preparation keeps the previous one); a
successful preparation also discards the old resume checkpoint, which belonged to the old
pieces. The rate table is shared with training and export."""

import json
import os
import random
import shutil
import uuid

from . import downloads
from .events import WorkerError, progress, req_str
from .safe_unpickler import fit_cpu_threads, import_torch, load_state_only, load_weights, pick_device
from .wav_files import read_wav_array, write_wav_array

# Model rates: sample rate, spectrogram size, frame hop (100 frames a second), mel bands
# and the decoder's training slice in frames.
RATES = {
    "32k": {"sr": 32000, "n_fft": 1024, "hop": 320, "mels": 80, "segment": 40},
    "40k": {"sr": 40000, "n_fft": 2048, "hop": 400, "mels": 125, "segment": 32},
    "48k": {"sr": 48000, "n_fft": 2048, "hop": 480, "mels": 128, "segment": 36},
}

DATASET_DIR = "dataset"
MANIFEST = "dataset.json"
INDEX_FILE = "model.index"
CHECKPOINT = os.path.join("checkpoints", "latest.pt")

# Cutting: RMS over 40 ms windows every 10 ms; voice above -42 dBFS; pauses shorter than
# 0.4 s do not cut; 0.15 s of the pause kept on each side; pieces of 3.7 s overlapping by
# 0.3 s, the last one up to 4 s; pieces under 0.5 s are dropped.
SILENCE_DB = -42.0
MIN_PAUSE = 0.4
MARGIN = 0.15
PIECE = 3.7
OVERLAP = 0.3
MIN_PIECE = 0.5
# A piece whose samples sit at full scale more than this share of the time is saturated.
CLIP_LEVEL = 0.99
CLIP_SHARE = 0.001
SPLIT_SEED = 1234


def rate_info(rate):
    info = RATES.get(rate)
    if info is None:
        raise WorkerError("Frecuencia no admitida")
    return info


def base_model_paths(base_dir):
    paths = {m["name"]: os.path.join(base_dir, m["name"]) for m in downloads.BASE_MODELS}
    for m in downloads.BASE_MODELS:
        if not os.path.isfile(paths[m["name"]]):
            raise WorkerError("Faltan los modelos base (%s): reinstala el motor de voz" % m["label"])
    return paths


def load_feature_networks(base_dir, device):
    from .nets.hubert import Hubert
    from .nets.rmvpe import Rmvpe
    paths = base_model_paths(base_dir)
    hubert_pkg = load_state_only(paths["hubert_base.pt"], "El modelo base HuBERT")
    hubert_state = hubert_pkg.get("model") if isinstance(hubert_pkg, dict) else None
    if not isinstance(hubert_state, dict):
        raise WorkerError("El modelo base HuBERT no tiene el formato esperado")
    hubert = Hubert(hubert_state)
    if hubert.load_state_dict(hubert_state, strict=False)[0]:
        raise WorkerError("El modelo base HuBERT no tiene el formato esperado (faltan pesos)")
    rmvpe_state = load_weights(paths["rmvpe.pt"], "El modelo base RMVPE")
    if not isinstance(rmvpe_state, dict):
        raise WorkerError("El modelo base RMVPE no tiene el formato esperado")
    rmvpe = Rmvpe(rmvpe_state)
    if rmvpe.load_state_dict(rmvpe_state, strict=False)[0]:
        raise WorkerError("El modelo base RMVPE no tiene el formato esperado (faltan pesos)")
    return hubert.eval().to(device), rmvpe.eval().to(device)


def resample(x, src, dst):
    import numpy as np
    if src == dst:
        return x.astype(np.float32)
    from math import gcd
    from scipy.signal import resample_poly
    g = gcd(int(src), int(dst))
    return resample_poly(x, int(dst) // g, int(src) // g).astype(np.float32)


def voiced_segments(mono, sr):
    """(start, end) sample ranges of voice, pauses shorter than MIN_PAUSE bridged."""
    import numpy as np
    hop = max(1, sr // 100)
    win = 4 * hop
    if len(mono) < win:
        return []
    sq = np.concatenate([[0.0], np.cumsum(mono.astype(np.float64) ** 2)])
    starts = np.arange(0, len(mono) - win + 1, hop)
    rms = np.sqrt(np.maximum(sq[starts + win] - sq[starts], 0) / win)
    voiced = 20 * np.log10(np.maximum(rms, 1e-10)) > SILENCE_DB
    segments = []
    n = 0
    while n < len(voiced):
        if not voiced[n]:
            n += 1
            continue
        m = n
        while m < len(voiced) and voiced[m]:
            m += 1
        a, b = int(starts[n]), int(starts[m - 1] + win)
        if segments and a - segments[-1][1] < MIN_PAUSE * sr:
            segments[-1][1] = b
        else:
            segments.append([a, b])
        n = m
    margin = int(MARGIN * sr)
    return [(max(0, a - margin), min(len(mono), b + margin)) for a, b in segments]


def cut_pieces(a, b, sr):
    piece, overlap, tail = int(PIECE * sr), int(OVERLAP * sr), int((PIECE + OVERLAP) * sr)
    out = []
    start = a
    while b - start > tail:
        out.append((start, start + piece))
        start += piece - overlap
    if b - start >= MIN_PIECE * sr:
        out.append((start, b))
    return out


def saturated(frames):
    import numpy as np
    peak = np.max(np.abs(frames), axis=1)
    return np.count_nonzero(peak >= CLIP_LEVEL) > max(2, CLIP_SHARE * len(peak))


def clean(piece, sr):
    """Rumble below 48 Hz filtered out, the level evened towards 0.9 of full scale."""
    import numpy as np
    from scipy.signal import butter, filtfilt
    b, a = butter(N=5, Wn=48, btype="high", fs=sr)
    y = filtfilt(b, a, piece).astype(np.float32) if len(piece) > 3 * max(len(a), len(b)) else piece
    peak = float(np.max(np.abs(y))) if len(y) else 0.0
    if peak > 0:
        y = y / peak * (0.9 * 0.75) + 0.25 * y
    return y.astype(np.float32)


def build_index(feats, path):
    import numpy as np
    try:
        import faiss
    except ImportError:
        raise WorkerError("Falta faiss en el entorno del motor: reinstalalo.")
    big = np.concatenate(feats).astype(np.float32)
    dim = big.shape[1]
    n_ivf = min(int(16 * np.sqrt(len(big))), len(big) // 39)
    if n_ivf >= 2:
        index = faiss.index_factory(dim, "IVF%d,Flat" % n_ivf)
        index.train(big)
    else:
        index = faiss.IndexFlatL2(dim)
    index.add(big)
    faiss.write_index(index, path)
    return len(big)


def _remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)


def cmd_dataset(request):
    run_dir = req_str(request, "run_dir")
    base_dir = req_str(request, "base_dir")
    rate = req_str(request, "sample_rate")
    inputs = request.get("inputs")
    if not isinstance(inputs, list) or not all(isinstance(p, str) for p in inputs):
        raise WorkerError("Peticion danada: \"inputs\" no es una lista de archivos", 2)
    info = rate_info(rate)
    if not os.path.isdir(run_dir):
        raise WorkerError("No se encuentra la carpeta del entrenamiento")
    if not inputs:
        raise WorkerError("No hay audio que preparar: anade primero audio de la voz")
    base_model_paths(base_dir)

    import numpy as np
    torch = import_torch()
    from .nets.rmvpe import rmvpe_f0
    device = pick_device(torch, request.get("device", "auto"))
    if device == "cpu":
        fit_cpu_threads(torch)
    progress("Cargando los modelos base", 0.01)
    hubert, rmvpe = load_feature_networks(base_dir, device)

    target = os.path.join(run_dir, DATASET_DIR)
    part = target + ".part"
    _remove_tree(part)
    os.makedirs(os.path.join(part, "wavs"))
    os.makedirs(os.path.join(part, "feats"))

    sr_out = info["sr"]
    input_seconds = kept_seconds = clipped_seconds = 0.0
    clipped_pieces = silent_files = 0
    unreadable = []
    pieces = []  # (source number, sample rate, cleaned mono piece)
    count = len(inputs)
    for n, path in enumerate(inputs):
        name = os.path.basename(path)
        progress("Leyendo %s" % name, 0.02 + 0.18 * n / count)
        try:
            sr, frames = read_wav_array(path)
        except WorkerError:
            unreadable.append(name)
            continue
        if len(frames) == 0:
            silent_files += 1
            continue
        frames = np.nan_to_num(frames)
        mono = frames.mean(axis=1)
        input_seconds += len(mono) / sr
        segments = voiced_segments(mono, sr)
        if not segments:
            silent_files += 1
            continue
        kept = np.zeros(len(mono), dtype=bool)
        clipped = np.zeros(len(mono), dtype=bool)
        for a, b in segments:
            for p, q in cut_pieces(a, b, sr):
                if saturated(frames[p:q]):
                    clipped_pieces += 1
                    clipped[p:q] = True
                    continue
                kept[p:q] = True
                pieces.append((n, sr, clean(mono[p:q], sr)))
        kept_seconds += np.count_nonzero(kept) / sr
        clipped_seconds += np.count_nonzero(clipped & ~kept) / sr

    if not pieces:
        _remove_tree(part)
        reasons = []
        if silent_files:
            reasons.append("%d audios sin voz (solo silencio)" % silent_files)
        if clipped_pieces:
            reasons.append("%d trozos saturados" % clipped_pieces)
        if unreadable:
            reasons.append("%d audios que no se pudieron leer" % len(unreadable))
        raise WorkerError("No queda voz util en el audio" + (": " + ", ".join(reasons) if reasons else ""))

    feature_dim = None
    entries = []
    all_feats = []
    with torch.no_grad():
        for i, (source, sr, piece) in enumerate(pieces):
            progress("Extrayendo rasgos y tono (%d de %d)" % (i + 1, len(pieces)), 0.2 + 0.7 * i / len(pieces))
            wav = resample(piece, sr, sr_out)
            a16 = resample(piece, sr, 16000)
            f0 = rmvpe_f0(rmvpe, a16, device).astype(np.float32)
            feats = hubert(torch.from_numpy(a16).unsqueeze(0).to(device), 12)[0].float().cpu().numpy()
            feature_dim = feats.shape[1]
            pid = "%05d" % i
            write_wav_array(os.path.join(part, "wavs", pid + ".wav"), sr_out, wav)
            np.save(os.path.join(part, "feats", pid + ".npy"), feats.astype(np.float32), allow_pickle=False)
            np.save(os.path.join(part, "feats", pid + ".f0.npy"), f0, allow_pickle=False)
            entries.append({"id": pid, "source": os.path.basename(inputs[source]), "seconds": round(len(wav) / sr_out, 3)})
            all_feats.append(feats)

    ids = [e["id"] for e in entries]
    order = list(ids)
    random.Random(SPLIT_SEED).shuffle(order)
    n_val = 0 if len(ids) < 2 else max(1, min(len(ids) // 10, 50))
    val = sorted(order[:n_val])
    train = sorted(order[n_val:])

    progress("Creando el indice", 0.92)
    vectors = build_index([all_feats[ids.index(t)] for t in train], os.path.join(part, INDEX_FILE))

    report = {
        "input_seconds": round(input_seconds, 3),
        "kept_seconds": round(kept_seconds, 3),
        "pieces": len(ids),
        "train_pieces": len(train),
        "val_pieces": len(val),
        "clipped_pieces": clipped_pieces,
        "clipped_seconds": round(clipped_seconds, 3),
        "silent_files": silent_files,
        "unreadable": unreadable,
        "files": count,
        "sample_rate": rate,
        "version": "v2",
        "feature_dim": int(feature_dim),
        "index_vectors": int(vectors),
        "device": device,
    }
    manifest = {"format": 1, "id": uuid.uuid4().hex, "sample_rate": rate, "version": "v2", "feature_dim": int(feature_dim),
                "train": train, "val": val, "pieces": entries, "report": report}
    with open(os.path.join(part, MANIFEST), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, sort_keys=True, indent=1)

    # Swap the new dataset in whole; the old checkpoint belonged to the old pieces.
    old = target + ".old"
    _remove_tree(old)
    if os.path.isdir(target):
        os.replace(target, old)
    os.replace(part, target)
    _remove_tree(old)
    try:
        os.remove(os.path.join(run_dir, CHECKPOINT))
    except OSError:
        pass
    progress("Dataset listo", 1.0)
    return report


def load_manifest(run_dir):
    path = os.path.join(run_dir, DATASET_DIR, MANIFEST)
    try:
        with open(path, "r", encoding="utf-8") as f:
            manifest = json.load(f)
    except OSError:
        raise WorkerError("Prepara primero el dataset")
    except ValueError:
        raise WorkerError("El dataset esta danado: preparalo de nuevo")
    if not isinstance(manifest, dict) or manifest.get("sample_rate") not in RATES or \
            not isinstance(manifest.get("train"), list) or not isinstance(manifest.get("val"), list):
        raise WorkerError("El dataset esta danado: preparalo de nuevo")
    # Piece names become file names: only the digits this command writes are accepted.
    for pid in manifest["train"] + manifest["val"]:
        if not isinstance(pid, str) or not pid.isdigit() or not pid.isascii():
            raise WorkerError("El dataset esta danado: preparalo de nuevo")
    return manifest
