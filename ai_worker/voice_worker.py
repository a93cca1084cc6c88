#!/usr/bin/env python3
"""TAVRO STUDIO AI voice worker.

Run by the engine's own Python as

    python -I voice_worker.py <command> <request.json>

The request file holds one JSON object. While working, the worker prints one JSON object
per line on standard output ("event" names the kind: "progress" with "stage" and "value"
0..1, "error" with "message", "result" with the answer's keys). Anything else it prints is
only kept by the program as a log. Exit codes: 0 after a "result", 1 after an "error" the
command reported, 2 for a wrong command line or a damaged request.

Commands: "fetch-base", "check", "inspect", "convert", "separate".

Voice model files are pickles written by other programs: they are opened with
torch.load(..., weights_only=True), which refuses anything but tensors and plain
containers, so a file that would run code on loading is rejected without running it.
The separation model, whose pickle also names its model class, is read only after its
digest matched, and then with an unpickler that turns every such name into an inert
stand-in, so nothing it names is called either.
Every heavy library (torch, numpy) is imported only by the command that needs it, so the
protocol itself works with the standard library alone.

A ".tavrovoice" package is a zip file holding "model.pth" (the RVC weights),
"tavrovoice.json" (creator, consent and training data) and, when trained with one,
"model.index".
"""

import hashlib
import io
import json
import os
import platform
import struct
import sys
import urllib.error
import urllib.request
import zipfile

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2

COMMANDS = ("fetch-base", "check", "inspect", "convert", "separate")

# Base models for voice conversion. "sha256" is the digest the download must have; a digest
# this worker does not carry (None) is taken from the server's own record of the file (the
# Git LFS object id that Hugging Face reports for it) and the download must match that.
BASE_MODELS = (
    {
        "name": "hubert_base.pt",
        "label": "HuBERT",
        "url": "https://huggingface.co/lj1995/VoiceConversionWebUI/resolve/main/hubert_base.pt",
        "sha256": None,
    },
    {
        "name": "rmvpe.pt",
        "label": "RMVPE",
        "url": "https://huggingface.co/lj1995/VoiceConversionWebUI/resolve/main/rmvpe.pt",
        "sha256": None,
    },
)

# The separation model. Its file name carries the first eight hexadecimal digits of its
# SHA-256 after the hyphen, as the Demucs project publishes it.
STEMS_MODEL = {
    "name": "htdemucs_955717e8-8726e21a.th",
    "url": "https://dl.fbaipublicfiles.com/demucs/hybrid_transformer/955717e8-8726e21a.th",
    "sha256_prefix": "8726e21a",
    "size": 84141911,
}

# Written into base_dir once every base model has been downloaded and checked.
BASE_READY_FILE = "base_ok.json"


class WorkerError(Exception):
    """A failure reported to the program as an "error" event."""

    def __init__(self, message, code=EXIT_FAILED):
        super().__init__(message)
        self.message = message
        self.code = code


def emit(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False, sort_keys=True) + "\n")
    sys.stdout.flush()


def progress(stage, value):
    emit({"event": "progress", "stage": stage, "value": max(0.0, min(1.0, float(value)))})


def log(text):
    # Plain lines end up in the program's log; they must never look like events.
    sys.stdout.write(" " + text.replace("\n", " ") + "\n")
    sys.stdout.flush()


# ---------------------------------------------------------------- request reading

def read_request(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise WorkerError("No se puede leer la peticion: %s" % e.strerror, EXIT_USAGE)
    try:
        request = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise WorkerError("Peticion danada: %s" % e, EXIT_USAGE)
    if not isinstance(request, dict):
        raise WorkerError("Peticion danada: no es un objeto JSON", EXIT_USAGE)
    return request


def req_str(request, key, allow_empty=False):
    value = request.get(key)
    if not isinstance(value, str) or (not allow_empty and not value):
        raise WorkerError("Peticion danada: falta \"%s\"" % key, EXIT_USAGE)
    return value


def req_num(request, key, default, lo, hi):
    value = request.get(key, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise WorkerError("Peticion danada: \"%s\" no es un numero" % key, EXIT_USAGE)
    return max(lo, min(hi, value))


# ---------------------------------------------------------------- WAV files

def read_wav(path):
    """Returns (sample_rate, channels) with channels a list of lists of floats."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise WorkerError("No se puede abrir el audio de entrada: %s" % e.strerror)
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise WorkerError("El audio de entrada no es un archivo WAV")
    pos = 12
    fmt = None
    samples = None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt " and len(body) >= 16:
            fmt = struct.unpack_from("<HHIIHH", body, 0)
            if fmt[0] == 0xFFFE and len(body) >= 26:
                fmt = (struct.unpack_from("<H", body, 24)[0],) + fmt[1:]
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise WorkerError("El archivo WAV de entrada esta danado")
    tag, nch, rate, _, _, bits = fmt
    if nch < 1 or rate < 1:
        raise WorkerError("El archivo WAV de entrada esta danado")
    if tag == 3 and bits == 32:
        width, conv = 4, lambda b, i: struct.unpack_from("<f", b, i)[0]
    elif tag == 1 and bits == 16:
        width, conv = 2, lambda b, i: struct.unpack_from("<h", b, i)[0] / 32768.0
    elif tag == 1 and bits == 24:
        width, conv = 3, lambda b, i: (int.from_bytes(b[i:i + 3], "little", signed=True)) / 8388608.0
    elif tag == 1 and bits == 32:
        width, conv = 4, lambda b, i: struct.unpack_from("<i", b, i)[0] / 2147483648.0
    else:
        raise WorkerError("Formato WAV no admitido (se admite PCM de 16, 24 o 32 bits y coma flotante de 32)")
    frames = len(samples) // (width * nch)
    channels = [[0.0] * frames for _ in range(nch)]
    if tag == 3:
        flat = struct.unpack_from("<%df" % (frames * nch), samples, 0)
        for c in range(nch):
            channels[c] = list(flat[c::nch])
    else:
        for n in range(frames):
            base = n * width * nch
            for c in range(nch):
                channels[c][n] = conv(samples, base + c * width)
    return rate, channels


def write_wav(path, rate, channels):
    """Writes 32-bit float WAV through a ".part" sibling moved into place when complete."""
    nch = len(channels)
    frames = len(channels[0]) if nch else 0
    interleaved = [0.0] * (frames * nch)
    for c in range(nch):
        interleaved[c::nch] = [float(x) for x in channels[c]]
    payload = struct.pack("<%df" % len(interleaved), *interleaved)
    header = b"RIFF" + struct.pack("<I", 36 + len(payload)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, nch, rate, rate * nch * 4, nch * 4, 32)
    header += b"data" + struct.pack("<I", len(payload))
    part = path + ".part"
    try:
        with open(part, "wb") as f:
            f.write(header)
            f.write(payload)
        os.replace(part, path)
    except OSError as e:
        try:
            os.remove(part)
        except OSError:
            pass
        raise WorkerError("No se pudo escribir %s: %s" % (os.path.basename(path), e.strerror))


# ---------------------------------------------------------------- downloads

def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def server_digest(url):
    """The SHA-256 Hugging Face records for an LFS file (its "X-Linked-Etag")."""
    req = urllib.request.Request(url, method="HEAD")
    opener = urllib.request.build_opener(_NoRedirect())
    try:
        resp = opener.open(req, timeout=60)
        headers = resp.headers
    except urllib.error.HTTPError as e:
        headers = e.headers
    except OSError as e:
        raise WorkerError("No se pudo consultar la huella de %s: %s" % (url, e))
    tag = (headers.get("X-Linked-Etag") or "").strip().strip('"').lower()
    if len(tag) != 64 or any(c not in "0123456789abcdef" for c in tag):
        raise WorkerError("El servidor no da la huella SHA-256 de %s; no se descarga" % url)
    return tag


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


def download(url, target, stage, lo, hi, check):
    """Downloads url into target through a ".part" file; check(path) raises on a bad file."""
    part = target + ".part"
    try:
        with urllib.request.urlopen(url, timeout=60) as resp, open(part, "wb") as out:
            total = int(resp.headers.get("Content-Length") or 0)
            done = 0
            last = -1.0
            while True:
                block = resp.read(1 << 20)
                if not block:
                    break
                out.write(block)
                done += len(block)
                if total > 0:
                    frac = lo + (hi - lo) * done / total
                    if frac - last >= 0.01:
                        progress(stage, frac)
                        last = frac
        check(part)
        os.replace(part, target)
    except WorkerError:
        _remove(part)
        raise
    except OSError as e:
        _remove(part)
        raise WorkerError("Fallo la descarga de %s: %s" % (os.path.basename(target), e))


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


def cmd_fetch_base(request):
    base_dir = req_str(request, "base_dir")
    os.makedirs(base_dir, exist_ok=True)
    digests = {}
    count = len(BASE_MODELS)
    for i, model in enumerate(BASE_MODELS):
        target = os.path.join(base_dir, model["name"])
        stage = "Descargando %s" % model["label"]
        lo, hi = i / count, (i + 1) / count
        progress(stage, lo)
        expected = model["sha256"] or server_digest(model["url"])

        def check(path, expected=expected, label=model["label"]):
            if sha256_of(path) != expected:
                raise WorkerError("La huella SHA-256 de %s no coincide; se descarta la descarga" % label)

        if os.path.isfile(target) and sha256_of(target) == expected:
            progress(stage, hi)
        else:
            download(model["url"], target, stage, lo, hi, check)
        digests[model["name"]] = expected
    with open(os.path.join(base_dir, BASE_READY_FILE), "w", encoding="utf-8") as f:
        json.dump({"sha256": digests}, f, sort_keys=True)
    progress("Modelos base listos", 1.0)
    return {"base_dir": base_dir, "models": sorted(digests)}


# ---------------------------------------------------------------- torch helpers

def import_torch():
    try:
        import torch  # noqa: F401
    except ImportError:
        raise WorkerError("Falta PyTorch en el entorno del motor: reinstalalo.")
    return torch


def pick_device(torch, wanted="auto"):
    if wanted not in ("auto", "cpu", "cuda", "mps"):
        wanted = "auto"
    if wanted in ("auto", "cuda") and torch.cuda.is_available():
        return "cuda"
    mps = getattr(torch.backends, "mps", None)
    if wanted in ("auto", "mps") and mps is not None and mps.is_available():
        return "mps"
    return "cpu"


def load_weights(source, what):
    """torch.load restricted to tensors and plain containers."""
    torch = import_torch()
    import pickle
    try:
        return torch.load(source, map_location="cpu", weights_only=True)
    except pickle.UnpicklingError:
        raise WorkerError("%s no contiene solo pesos (podria ejecutar codigo al abrirlo); no se abre." % what)
    except (RuntimeError, EOFError, ValueError, OSError, zipfile.BadZipFile) as e:
        raise WorkerError("%s no se puede leer: %s" % (what, str(e).splitlines()[0] if str(e) else type(e).__name__))


class _Opaque:
    """Stands in for any class or function a pickle names outside the allowed few."""

    def __new__(cls, *args, **kwargs):
        return object.__new__(cls)

    def __init__(self, *args, **kwargs):
        self.args = args

    def __setstate__(self, state):
        self.state = state


class _StorageKind:
    def __init__(self, dtype):
        self.dtype = dtype


def load_state_only(path, what):
    """Reads a torch.save zip file whose pickle also names classes (the downloaded,
    digest-checked separation model) without torch.load: tensors and plain containers are
    rebuilt here, every other name becomes an inert stand-in, so nothing the file names is
    ever called."""
    torch = import_torch()
    import collections
    import fractions
    import pickle

    dtypes = {
        "FloatStorage": torch.float32, "DoubleStorage": torch.float64, "HalfStorage": torch.float16,
        "BFloat16Storage": torch.bfloat16, "LongStorage": torch.int64, "IntStorage": torch.int32,
        "ShortStorage": torch.int16, "CharStorage": torch.int8, "ByteStorage": torch.uint8,
        "BoolStorage": torch.bool,
    }

    def rebuild_tensor(storage, offset, size, stride, requires_grad=False, *unused):
        t = torch.as_strided(storage, tuple(size), tuple(stride), int(offset))
        t.requires_grad_(bool(requires_grad) and t.is_floating_point())
        return t

    def rebuild_parameter(data, requires_grad=True, *unused):
        return torch.nn.Parameter(data, requires_grad=bool(requires_grad))

    def rebuild_from_type(func, new_type, args, state):
        return func(*args)

    allowed = {
        ("collections", "OrderedDict"): collections.OrderedDict,
        ("torch._utils", "_rebuild_tensor_v2"): rebuild_tensor,
        ("torch._utils", "_rebuild_parameter"): rebuild_parameter,
        ("torch._utils", "_rebuild_parameter_with_state"): rebuild_parameter,
        ("torch._tensor", "_rebuild_from_type_v2"): rebuild_from_type,
        ("fractions", "Fraction"): fractions.Fraction,
    }

    try:
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
            pkl = [n for n in names if n.endswith("/data.pkl") or n == "data.pkl"]
            if len(pkl) != 1:
                raise WorkerError("%s no tiene el formato esperado" % what)
            prefix = pkl[0][:-len("data.pkl")]
            loaded = {}

            class Unpickler(pickle.Unpickler):
                def find_class(self, module, name):
                    if module == "torch" and name in dtypes:
                        return _StorageKind(dtypes[name])
                    return allowed.get((module, name), _Opaque)

                def persistent_load(self, saved_id):
                    if not (isinstance(saved_id, tuple) and len(saved_id) >= 3 and saved_id[0] == "storage"
                            and isinstance(saved_id[1], _StorageKind)):
                        raise WorkerError("%s tiene datos de un tipo desconocido" % what)
                    key = str(saved_id[2])
                    if key not in loaded:
                        raw = bytearray(z.read(prefix + "data/" + key))
                        kind = saved_id[1].dtype
                        loaded[key] = torch.frombuffer(raw, dtype=kind) if raw else torch.empty(0, dtype=kind)
                    return loaded[key]

            return Unpickler(io.BytesIO(z.read(pkl[0])), encoding="utf-8").load()
    except WorkerError:
        raise
    except Exception as e:
        raise WorkerError("%s no se puede leer: %s" % (what, str(e).splitlines()[0] if str(e) else type(e).__name__))


def cmd_check(request):
    base_dir = req_str(request, "base_dir")
    torch = import_torch()
    missing = [m["name"] for m in BASE_MODELS if not os.path.isfile(os.path.join(base_dir, m["name"]))]
    ready_file = os.path.isfile(os.path.join(base_dir, BASE_READY_FILE))
    return {
        "python": platform.python_version(),
        "torch": str(torch.__version__),
        "device": pick_device(torch),
        "base": {"ready": not missing and ready_file, "missing": missing},
    }


# ---------------------------------------------------------------- models

def open_model(path):
    """Returns (checkpoint dict, package metadata or None, embedded index bytes or None)."""
    if not os.path.isfile(path):
        raise WorkerError("No se encuentra el modelo de voz")
    if path.lower().endswith(".tavrovoice"):
        try:
            with zipfile.ZipFile(path) as z:
                names = set(z.namelist())
                if "model.pth" not in names:
                    raise WorkerError("El paquete .tavrovoice no trae pesos (model.pth)")
                meta = {}
                if "tavrovoice.json" in names:
                    try:
                        meta = json.loads(z.read("tavrovoice.json").decode("utf-8"))
                    except (UnicodeDecodeError, ValueError):
                        meta = {}
                index = z.read("model.index") if "model.index" in names else None
                cpt = load_weights(io.BytesIO(z.read("model.pth")), "El modelo de voz")
        except zipfile.BadZipFile:
            raise WorkerError("El paquete .tavrovoice esta danado")
        return cpt, (meta if isinstance(meta, dict) else {}), index
    return load_weights(path, "El modelo de voz"), None, None


def model_facts(cpt):
    if not isinstance(cpt, dict) or "weight" not in cpt:
        raise WorkerError("El archivo no es un modelo de voz RVC")
    config = cpt.get("config")
    if not isinstance(config, (list, tuple)) or len(config) < 3:
        raise WorkerError("El modelo de voz RVC no trae su configuracion")
    sr = config[-1]
    if isinstance(cpt.get("sr"), str) and cpt["sr"].endswith("k") and cpt["sr"][:-1].isdigit():
        sr = int(cpt["sr"][:-1]) * 1000
    speakers = config[-3] if isinstance(config[-3], int) else 1
    version = cpt.get("version") if isinstance(cpt.get("version"), str) else "v1"
    return {
        "sample_rate": int(sr) if isinstance(sr, (int, float)) else 0,
        "f0": bool(cpt.get("f0", 1)),
        "version": version,
        "info": cpt.get("info") if isinstance(cpt.get("info"), str) else "",
        "speakers": max(1, int(speakers)),
    }


def index_dimension(head):
    """Vector size of a faiss index file: the int32 right after its four-letter tag."""
    if len(head) < 8:
        return None
    return struct.unpack_from("<i", head, 4)[0]


def cmd_inspect(request):
    model = req_str(request, "model")
    index = req_str(request, "index", allow_empty=True)
    cpt, meta, embedded = open_model(model)
    info = model_facts(cpt)
    want = 768 if info["version"] == "v2" else 256
    index_info = {"embedded": embedded is not None}
    head = None
    if embedded is not None:
        head = embedded[:8]
    elif index:
        try:
            with open(index, "rb") as f:
                head = f.read(8)
        except OSError:
            head = None
    if head is not None:
        index_info["compatible"] = index_dimension(head) == want
    info["index"] = index_info
    if meta is not None:
        info["tavrovoice"] = {
            "creator": meta.get("creator", "") if isinstance(meta.get("creator"), str) else "",
            "consent": meta.get("consent") if isinstance(meta.get("consent"), dict) else {},
            "training": meta.get("training") if isinstance(meta.get("training"), dict) else {},
        }
    return info


# ---------------------------------------------------------------- voice conversion (RVC)
#
# The networks of an RVC voice conversion: HuBERT content features (the fairseq "base"
# layout of hubert_base.pt), RMVPE pitch (rmvpe.pt) and the voice model's synthesizer
# (text encoder, flow and NSF-HiFiGAN decoder). Sizes are read from the weights, so one
# definition serves every checkpoint of these layouts. Built on first use (torch is
# imported lazily).

_RVC = {}


def rvc_kit():
    if _RVC:
        return _RVC["kit"]
    torch = import_torch()
    import math
    from torch import nn
    from torch.nn import functional as F
    from torch.nn.utils import weight_norm

    LRELU = 0.1

    def sequence_mask(length, max_length):
        x = torch.arange(max_length, dtype=length.dtype, device=length.device)
        return x.unsqueeze(0) < length.unsqueeze(1)

    # ---- content features: HuBERT base (fairseq layout) ----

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

    # ---- pitch: RMVPE ----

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
        import numpy as np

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
        import numpy as np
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

    # ---- the voice model's synthesizer ----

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

        def reverse(self, x, mask, g):
            x0, x1 = torch.split(x, [self.half] * 2, 1)
            m = self.post(self.enc(self.pre(x0) * mask, mask, g)) * mask
            return torch.cat([x0, (x1 - m) * mask], 1)

    class Flow(nn.Module):
        def __init__(self, channels, hidden, gin, n_flows=4):
            super().__init__()
            # Couplings at even positions; the odd ones are parameterless flips.
            self.flows = nn.ModuleList()
            for _ in range(n_flows):
                self.flows.append(Coupling(channels, hidden, 5, 3, gin))
                self.flows.append(nn.Identity())

        def reverse(self, x, mask, g):
            for f in reversed(self.flows):
                x = torch.flip(x, [1]) if isinstance(f, nn.Identity) else f.reverse(x, mask, g)
            return x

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

    kit = {"torch": torch, "F": F, "Hubert": Hubert, "Rmvpe": Rmvpe, "rmvpe_f0": rmvpe_f0,
           "Synthesizer": Synthesizer}
    _RVC["kit"] = kit
    return kit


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


def _index_blend(feats, index_path, embedded, rate):
    """Pulls the content features towards the training recordings' through a faiss index."""
    import numpy as np
    try:
        import faiss
    except ImportError:
        raise WorkerError("Falta faiss en el entorno del motor: reinstalalo.")
    if embedded is not None:
        import tempfile
        with tempfile.NamedTemporaryFile(suffix=".index", delete=False) as f:
            f.write(embedded)
            index_path = f.name
        try:
            index = faiss.read_index(index_path)
        finally:
            _remove(index_path)
    else:
        index = faiss.read_index(index_path)
    if index.d != feats.shape[1]:
        raise WorkerError("El indice no es de este tipo de modelo")
    if index.ntotal == 0:
        return feats
    big = index.reconstruct_n(0, index.ntotal)
    score, ix = index.search(feats.astype(np.float32), k=8)
    weight = np.square(1 / np.maximum(score, 1e-12))
    weight /= weight.sum(axis=1, keepdims=True)
    blended = np.sum(big[ix] * np.expand_dims(weight, axis=2), axis=1)
    return blended * rate + (1 - rate) * feats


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
    paths = {m["name"]: os.path.join(base_dir, m["name"]) for m in BASE_MODELS}
    for m in BASE_MODELS:
        if not os.path.isfile(paths[m["name"]]):
            raise WorkerError("Faltan los modelos base (%s): reinstala el motor de voz" % m["label"])

    import numpy as np
    kit = rvc_kit()
    torch = kit["torch"]
    F = kit["F"]
    device = pick_device(torch, request.get("device", "auto"))
    torch.manual_seed(seed)
    np.random.seed(seed)

    progress("Cargando los modelos base", 0.08)
    hubert_pkg = load_state_only(paths["hubert_base.pt"], "El modelo base HuBERT")
    hubert_state = hubert_pkg.get("model") if isinstance(hubert_pkg, dict) else None
    if not isinstance(hubert_state, dict):
        raise WorkerError("El modelo base HuBERT no tiene el formato esperado")
    hubert = _load_module(kit["Hubert"], hubert_state, "El modelo base HuBERT").to(device)
    rmvpe_state = load_weights(paths["rmvpe.pt"], "El modelo base RMVPE")
    if not isinstance(rmvpe_state, dict):
        raise WorkerError("El modelo base RMVPE no tiene el formato esperado")
    rmvpe = _load_module(kit["Rmvpe"], rmvpe_state, "El modelo base RMVPE").to(device)

    config = list(cpt["config"])
    config[-3] = speakers
    feat_dim = int(weights["enc_p.emb_phone.weight"].shape[1])
    try:
        net = kit["Synthesizer"](config, feat_dim)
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
        f0 = kit["rmvpe_f0"](rmvpe, chunk, device) * 2 ** (transpose / 12)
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
                blended = _index_blend(feats[0].cpu().numpy(), index, embedded, index_rate)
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


def ensure_stems_model(model_dir):
    """Downloads the separation model once, checked by size and SHA-256 prefix."""
    os.makedirs(model_dir, exist_ok=True)
    target = os.path.join(model_dir, STEMS_MODEL["name"])

    def good(path):
        return os.path.getsize(path) == STEMS_MODEL["size"] and \
            sha256_of(path).startswith(STEMS_MODEL["sha256_prefix"])

    def check(path):
        if not good(path):
            raise WorkerError("La huella SHA-256 del modelo HTDemucs no coincide; se descarta la descarga")

    if not (os.path.isfile(target) and good(target)):
        download(STEMS_MODEL["url"], target, "Descargando el modelo HTDemucs", 0.05, 0.3, check)
    return target


# ---------------------------------------------------------------- stem separation (HTDemucs)
#
# The hybrid transformer Demucs network (time and spectral branches joined by a cross
# transformer), built from the constructor arguments the model package carries, and the
# segment-wise application with overlapping triangular windows. Built on first use.

_DEMUCS = {}

STEM_LABELS = {"vocals": "Voz", "drums": "Bateria", "bass": "Bajo", "other": "Otros",
               "accompaniment": "Acompanamiento", "guitar": "Guitarra", "piano": "Piano"}


def demucs_kit():
    if _DEMUCS:
        return _DEMUCS["kit"]
    torch = import_torch()
    import math
    from torch import nn
    from torch.nn import functional as F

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
            if self.dconv is not None:
                if self.freq:
                    b, c, fr, t = y.shape
                    y = self.dconv(y.permute(0, 2, 1, 3).reshape(-1, c, t)).view(b, fr, c, t).permute(0, 2, 1, 3)
                else:
                    y = self.dconv(y)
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
                if self.dconv is not None:
                    if self.freq:
                        b, c, fr, t = y.shape
                        y = self.dconv(y.permute(0, 2, 1, 3).reshape(-1, c, t)).view(b, fr, c, t).permute(0, 2, 1, 3)
                    else:
                        y = self.dconv(y)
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

    def ffn(layer, x):
        return layer.linear2(layer.activation(layer.linear1(x)))

    class SelfLayer(nn.Module):
        def __init__(self, d, heads, hidden, activation, norm_out, layer_scale, group_norm):
            super().__init__()
            self.self_attn = nn.MultiheadAttention(d, heads, batch_first=True)
            self.linear1 = nn.Linear(d, hidden)
            self.linear2 = nn.Linear(hidden, d)
            self.norm1 = ChannelGroupNorm(int(group_norm), d) if group_norm else nn.LayerNorm(d)
            self.norm2 = ChannelGroupNorm(int(group_norm), d) if group_norm else nn.LayerNorm(d)
            self.norm_out = ChannelGroupNorm(int(norm_out), d) if norm_out else None
            self.gamma_1 = LayerScale(d, 1e-4, True) if layer_scale else nn.Identity()
            self.gamma_2 = LayerScale(d, 1e-4, True) if layer_scale else nn.Identity()
            self.activation = activation

        def forward(self, x):
            y = self.norm1(x)
            x = x + self.gamma_1(self.self_attn(y, y, y, need_weights=False)[0])
            x = x + self.gamma_2(ffn(self, self.norm2(x)))
            return self.norm_out(x) if self.norm_out is not None else x

    class CrossLayer(nn.Module):
        def __init__(self, d, heads, hidden, activation, norm_out, layer_scale, group_norm):
            super().__init__()
            self.cross_attn = nn.MultiheadAttention(d, heads, batch_first=True)
            self.linear1 = nn.Linear(d, hidden)
            self.linear2 = nn.Linear(hidden, d)
            mk = (lambda: ChannelGroupNorm(int(group_norm), d)) if group_norm else (lambda: nn.LayerNorm(d))
            self.norm1, self.norm2, self.norm3 = mk(), mk(), mk()
            self.norm_out = ChannelGroupNorm(int(norm_out), d) if norm_out else None
            self.gamma_1 = LayerScale(d, 1e-4, True) if layer_scale else nn.Identity()
            self.gamma_2 = LayerScale(d, 1e-4, True) if layer_scale else nn.Identity()
            self.activation = activation

        def forward(self, q, k):
            k = self.norm2(k)
            x = q + self.gamma_1(self.cross_attn(self.norm1(q), k, k, need_weights=False)[0])
            x = x + self.gamma_2(ffn(self, self.norm3(x)))
            return self.norm_out(x) if self.norm_out is not None else x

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

    def apply(model, mix, report, overlap=0.25):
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

    kit = {"torch": torch, "HTDemucs": HTDemucs, "apply": apply}
    _DEMUCS["kit"] = kit
    return kit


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
    kit = demucs_kit()
    torch = kit["torch"]
    try:
        net = kit["HTDemucs"](*pkg.get("args", ()), **pkg.get("kwargs", {}))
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
    out = kit["apply"](net, wav, lambda f: progress("Separando pistas", 0.35 + 0.55 * f))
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


HANDLERS = {
    "fetch-base": cmd_fetch_base,
    "check": cmd_check,
    "inspect": cmd_inspect,
    "convert": cmd_convert,
    "separate": cmd_separate,
}


def main(argv):
    if len(argv) != 3:
        emit({"event": "error", "message": "Uso: voice_worker.py <orden> <peticion.json>"})
        return EXIT_USAGE
    command, request_path = argv[1], argv[2]
    handler = HANDLERS.get(command)
    if handler is None:
        emit({"event": "error", "message": "Orden desconocida para el motor de voz: %s" % command})
        return EXIT_USAGE
    try:
        request = read_request(request_path)
        result = handler(request)
    except WorkerError as e:
        emit({"event": "error", "message": e.message})
        return e.code
    except MemoryError:
        emit({"event": "error", "message": "Memoria insuficiente en el motor de voz"})
        return EXIT_FAILED
    except Exception as e:  # the program must always get a reason
        emit({"event": "error", "message": "Error interno del motor de voz: %s: %s" % (type(e).__name__, e)})
        return EXIT_FAILED
    out = {"event": "result"}
    out.update(result)
    emit(out)
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main(sys.argv))
