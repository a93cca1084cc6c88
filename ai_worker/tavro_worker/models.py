"""Voice model files (".pth" and ".tavrovoice" packages), what they say about
themselves, and the "check" and "inspect" commands."""

import io
import json
import os
import platform
import struct
import zipfile

from . import downloads
from .downloads import BASE_READY_FILE
from .events import WorkerError, req_str
from .safe_unpickler import import_torch, load_weights, pick_device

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
    cpt, meta, embedded = open_model(model)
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
