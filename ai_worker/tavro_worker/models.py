"""Voice model files (".pth" and ".tavrovoice" packages), what they say about
themselves, and the "check" and "inspect" commands."""

import io
import json
import os
import platform
import struct
import zipfile
import zlib

from . import downloads
from .downloads import BASE_READY_FILE
from .events import WorkerError, log, req_str
from .safe_unpickler import (MODEL_MAX_BYTES, TOO_BIG, check_weights_size, import_torch, load_weights, log_failure,
                             pick_device, read_weight_facts)

def cmd_check(request):
    base_dir = req_str(request, "base_dir")
    torch = import_torch()
    missing = [m["name"] for m in downloads.BASE_MODELS if not os.path.isfile(os.path.join(base_dir, m["name"]))]
    ready_file = os.path.isfile(os.path.join(base_dir, BASE_READY_FILE))
    return {
        "python": platform.python_version(),
        "torch": str(torch.__version__),
        "device": pick_device(torch),
        "base": {"ready": not missing and ready_file, "missing": missing},
    }


# ---------------------------------------------------------------- models

NOT_RVC = "El archivo no es un modelo de voz RVC"
DAMAGED = "El archivo no es un modelo de voz valido o esta danado"
BAD_CARD = "La ficha del modelo (tavrovoice.json) esta danada"

# What the package's other members may take: the card is a few lines, an index a few
# hundred megabytes at most.
CARD_MAX_BYTES = 1 << 20
INDEX_MAX_BYTES = 1 << 30
# The card's deepest nesting read (it holds flat records).
CARD_MAX_DEPTH = 32

# The rates a voice model is trained and converted at.
RVC_RATES = (32000, 40000, 48000)


def _json_depth_within(text, limit):
    """True when no bracket of the JSON text nests deeper than `limit` (strings skipped), so
    a hostile card is refused before the parser recurses into it."""
    depth = 0
    in_string = escaped = False
    for ch in text:
        if in_string:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        elif ch in "[{":
            depth += 1
            if depth > limit:
                return False
        elif ch in "]}":
            depth -= 1
    return True


def _read_card(z):
    info = z.getinfo("tavrovoice.json")
    if info.file_size > CARD_MAX_BYTES:
        log("tavrovoice.json: %d bytes" % info.file_size)
        raise WorkerError(BAD_CARD)
    try:
        text = z.read(info).decode("utf-8")
        if not _json_depth_within(text, CARD_MAX_DEPTH):
            log("tavrovoice.json: anidado a mas de %d niveles" % CARD_MAX_DEPTH)
            raise WorkerError(BAD_CARD)
        meta = json.loads(text)
    except (UnicodeDecodeError, ValueError, RecursionError) as e:
        log_failure("tavrovoice.json", e)
        raise WorkerError(BAD_CARD)
    if not isinstance(meta, dict):
        log("tavrovoice.json: no es un objeto JSON")
        raise WorkerError(BAD_CARD)
    return meta


def read_package(path, whole_index):
    """The members of a ".tavrovoice" package, each refused unread when it claims more bytes
    than it may take: (model.pth bytes, card or {}, model.index bytes or None). With
    whole_index False only the index's first bytes are read (its header)."""
    try:
        with zipfile.ZipFile(path) as z:
            names = set(z.namelist())
            if "model.pth" not in names:
                raise WorkerError("El paquete .tavrovoice no trae pesos (model.pth)")
            meta = _read_card(z) if "tavrovoice.json" in names else {}
            index = None
            if "model.index" in names:
                if z.getinfo("model.index").file_size > INDEX_MAX_BYTES:
                    raise WorkerError(TOO_BIG)
                if whole_index:
                    index = z.read("model.index")
                else:
                    with z.open("model.index") as f:
                        index = f.read(8)
            if z.getinfo("model.pth").file_size > MODEL_MAX_BYTES:
                raise WorkerError(TOO_BIG)
            weights = z.read("model.pth")
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError, ValueError, RuntimeError, NotImplementedError) as e:
        # RuntimeError: an encrypted member; NotImplementedError: a compression zipfile lacks.
        log_failure("paquete .tavrovoice", e)
        raise WorkerError("El paquete .tavrovoice esta danado")
    return weights, meta, index


def open_model(path):
    """Returns (checkpoint dict, package metadata or None, embedded index bytes or None)."""
    if not os.path.isfile(path):
        raise WorkerError("No se encuentra el modelo de voz")
    if path.lower().endswith(".tavrovoice"):
        weights, meta, index = read_package(path, True)
        cpt = load_weights(io.BytesIO(weights), "El modelo de voz", DAMAGED, MODEL_MAX_BYTES)
        return cpt, meta, index
    return load_weights(path, "El modelo de voz", DAMAGED, MODEL_MAX_BYTES), None, None


def read_model_facts(path):
    """What "inspect" needs of a model without loading its weights: (checkpoint with every
    tensor as TensorFacts, package metadata or None, the embedded index's first bytes or
    None). Only a file the plain reader does not know is handed to torch's restricted
    loader."""
    if not os.path.isfile(path):
        raise WorkerError("No se encuentra el modelo de voz")
    meta = head = None
    source = path
    if path.lower().endswith(".tavrovoice"):
        weights, meta, head = read_package(path, False)
        source = io.BytesIO(weights)
    check_weights_size(source, MODEL_MAX_BYTES)
    cpt = read_weight_facts(source)
    if cpt is None:
        if hasattr(source, "seek"):
            source.seek(0)
        cpt = load_weights(source, "El modelo de voz", DAMAGED, MODEL_MAX_BYTES)
    return cpt, meta, head


def _is_tensor(value):
    shape = getattr(value, "shape", None)
    return hasattr(value, "dtype") and isinstance(shape, tuple) and all(_is_int(n) for n in shape)


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _not_rvc(cpt):
    """Why the checkpoint is not an RVC voice model, or None when it is one: its weights are
    tensors holding the content embedding and the speaker table, and its configuration is
    the synthesiser's eighteen values, whose sizes match those weights, at a voice model's
    rate."""
    if not isinstance(cpt, dict):
        return "no es un diccionario"
    weights = cpt.get("weight")
    if not isinstance(weights, dict) or not weights:
        return "no trae pesos"
    if not all(isinstance(k, str) and _is_tensor(v) for k, v in weights.items()):
        return "sus pesos no son todos tensores"
    phone, speakers = weights.get("enc_p.emb_phone.weight"), weights.get("emb_g.weight")
    if phone is None or speakers is None or len(phone.shape) != 2 or len(speakers.shape) != 2:
        return "le faltan los pesos de la entrada o de las voces"
    config = cpt.get("config")
    if not isinstance(config, (list, tuple)) or len(config) != 18:
        return "la configuracion no tiene los 18 valores del sintetizador"
    if not all(_is_int(config[i]) and config[i] > 0 for i in (0, 1, 2, 3, 4, 5, 6, 7, 13, 15, 16, 17)) or \
            not isinstance(config[8], (int, float)) or config[9] not in ("1", "2") or \
            not all(isinstance(config[i], (list, tuple)) for i in (10, 11, 12, 14)):
        return "la configuracion no es la del sintetizador"
    if config[3] != phone.shape[0] or config[16] != speakers.shape[1]:
        return "la configuracion no casa con los pesos"
    if config[17] not in RVC_RATES:
        return "frecuencia de muestreo %r" % (config[17],)
    # The other keys are compared only once they are of a plain type.
    sr = cpt.get("sr")
    if not (sr is None or isinstance(sr, (str, int))) or sr not in (None, "", config[17], "%dk" % (config[17] // 1000)):
        return "la frecuencia %r no casa con la configuracion" % (sr,)
    version = cpt.get("version")
    if not (version is None or isinstance(version, str)) or version not in (None, "v1", "v2"):
        return "version %r" % (version,)
    f0 = cpt.get("f0", 1)
    if not isinstance(f0, int) or f0 not in (0, 1):
        return "entonacion %r" % (f0,)
    return None


def model_facts(cpt):
    reason = _not_rvc(cpt)
    if reason is not None:
        log("%s: %s" % (NOT_RVC, reason))
        raise WorkerError(NOT_RVC)
    config = cpt["config"]
    return {
        "sample_rate": int(config[17]),
        "f0": bool(cpt.get("f0", 1)),
        "version": cpt.get("version", "v1"),
        "info": cpt.get("info") if isinstance(cpt.get("info"), str) else "",
        "speakers": int(config[15]),
    }


def feature_dimension(cpt):
    """Width of the speech features the synthesiser reads, from its first layer's weights
    (768 for v2, 256 for v1 models of the usual size); None when the weights do not say."""
    weights = cpt.get("weight") if isinstance(cpt, dict) else None
    w = weights.get("enc_p.emb_phone.weight") if isinstance(weights, dict) else None
    shape = getattr(w, "shape", None)
    if shape is None or len(shape) != 2:
        return None
    return int(shape[1])


def index_dimension(head):
    """Vector size of a faiss index file: the int32 right after its four-letter tag."""
    if len(head) < 8:
        return None
    return struct.unpack_from("<i", head, 4)[0]


def cmd_inspect(request):
    model = req_str(request, "model")
    index = req_str(request, "index", allow_empty=True)
    cpt, meta, embedded = read_model_facts(model)
    info = model_facts(cpt)
    want = feature_dimension(cpt)
    if want is None:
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
