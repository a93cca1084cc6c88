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


def peak_of(channels):
    return max((abs(x) for ch in channels for x in ch), default=0.0)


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


def cmd_convert(request):
    base_dir = req_str(request, "base_dir")
    model = req_str(request, "model")
    req_str(request, "index", allow_empty=True)
    src = req_str(request, "input")
    req_str(request, "output")
    req_num(request, "out_sr", 48000, 8000, 384000)
    req_num(request, "transpose", 0, -24, 24)
    speaker = int(req_num(request, "speaker", 0, 0, 1 << 20))
    progress("Leyendo el audio", 0.02)
    read_wav(src)
    progress("Cargando el modelo de voz", 0.05)
    cpt, _, _ = open_model(model)
    facts = model_facts(cpt)
    if speaker >= facts["speakers"]:
        raise WorkerError("El modelo no tiene la voz numero %d" % speaker)
    for m in BASE_MODELS:
        if not os.path.isfile(os.path.join(base_dir, m["name"])):
            raise WorkerError("Faltan los modelos base (%s): reinstala el motor de voz" % m["label"])
    # The RVC network (content features, pitch, synthesis) is not part of this worker yet.
    raise WorkerError("La conversion de voz no esta disponible en esta version del motor.")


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


def cmd_separate(request):
    src = req_str(request, "input")
    out_dir = req_str(request, "out_dir")
    req_str(request, "base_name", allow_empty=True)
    mode = req_str(request, "mode")
    model_dir = req_str(request, "model_dir")
    if mode not in ("2", "4"):
        raise WorkerError("Peticion danada: \"mode\" debe ser \"2\" o \"4\"", EXIT_USAGE)
    progress("Leyendo el audio", 0.02)
    read_wav(src)
    os.makedirs(out_dir, exist_ok=True)
    target = ensure_stems_model(model_dir)
    progress("Cargando el modelo HTDemucs", 0.3)
    pkg = load_state_only(target, "El modelo HTDemucs")
    if not isinstance(pkg, dict) or not isinstance(pkg.get("state"), dict):
        raise WorkerError("El modelo HTDemucs no tiene el formato esperado")
    # The HTDemucs network is not part of this worker yet.
    raise WorkerError("La separacion de pistas no esta disponible en esta version del motor.")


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
