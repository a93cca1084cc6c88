"""PyTorch on demand, the device choice and the two ways weights are read: torch.load
limited to tensors and plain containers, and an unpickler that turns every class or
function a file names into an inert stand-in."""

import io
import zipfile

from .events import WorkerError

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


def fit_cpu_threads(torch):
    """On the CPU, as many compute threads as there are idle cores (at least one): on a
    machine already busy, more threads than cores spin against each other and a step takes
    many times longer than with one."""
    import os
    cores = os.cpu_count() or 1
    try:
        busy = os.getloadavg()[0]
    except (AttributeError, OSError):
        return
    torch.set_num_threads(max(1, min(torch.get_num_threads(), int(cores - busy))))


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
