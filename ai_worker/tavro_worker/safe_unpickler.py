"""PyTorch on demand, the device choice and the two ways weights are read: torch.load
limited to tensors and plain containers, and an unpickler that turns every class or
function a file names into an inert stand-in."""

import io
import os
import zipfile

from .events import WorkerError, log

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


# What a voice model's weights may unpack to at most. A real one takes a few hundred
# megabytes at the very most; a zip member claiming more is refused before it is read, so
# a small file that inflates to gigabytes never reaches memory.
MODEL_MAX_BYTES = 512 << 20
TOO_BIG = "El modelo es demasiado grande"


def log_failure(what, error):
    """The library's own text goes to the log; the user reads the Spanish message."""
    text = str(error).splitlines()[0] if str(error) else ""
    log("%s: %s%s" % (what, type(error).__name__, ": " + text if text else ""))


def check_zip_members(z, limit):
    """Refuses a zip whose members claim to unpack to more than `limit` bytes, one by one or
    together. The claim bounds what reading them takes: the zip readers stop at it."""
    total = 0
    for info in z.infolist():
        total += info.file_size
        if info.file_size > limit or total > limit:
            raise WorkerError(TOO_BIG)


def check_weights_size(source, limit):
    """The size guard for a weights file (a path or a file object) before anything reads it:
    the file itself and, for a zip (the form torch.save writes), what its members unpack to."""
    if isinstance(source, (str, bytes, os.PathLike)):
        if os.path.getsize(source) > limit:
            raise WorkerError(TOO_BIG)
    if _is_zip(source):
        try:
            with zipfile.ZipFile(source) as z:
                check_zip_members(z, limit)
        except (zipfile.BadZipFile, OSError, ValueError, EOFError):
            pass  # torch's reader says what is wrong with it
    if hasattr(source, "seek"):
        source.seek(0)


def _is_zip(source):
    try:
        return zipfile.is_zipfile(source)
    except OSError:
        return False
    finally:
        if hasattr(source, "seek"):
            source.seek(0)


def _pickles_whole(source):
    """True when the file's pickles read to their end as pickles (opcode by opcode, nothing
    run): a refusal of torch's restricted loader then means a pickle that names code; False
    for bytes that are no pickle at all, or one cut short."""
    import pickletools
    try:
        if _is_zip(source):
            with zipfile.ZipFile(source) as z:
                names = [n for n in z.namelist() if n == "data.pkl" or n.endswith("/data.pkl")]
                if len(names) != 1:
                    return False
                stream, count = io.BytesIO(z.read(names[0])), 1
        else:
            if hasattr(source, "read"):
                source.seek(0)
                stream = io.BytesIO(source.read())
            else:
                with open(source, "rb") as f:
                    stream = io.BytesIO(f.read())
            # The older format: the magic number, the protocol, the system record, the data.
            count = 4
        for _ in range(count):
            for _op in pickletools.genops(stream):
                pass
        return True
    except Exception:
        return False


def load_weights(source, what, damaged=None, limit=None):
    """torch.load restricted to tensors and plain containers. `damaged` is the message for a
    file that is no weights file at all (default: `what` "esta danado o no se puede leer");
    with `limit`, a file or zip member claiming more bytes than that is refused unread."""
    if damaged is None:
        damaged = "%s esta danado o no se puede leer" % what
    if limit is not None:
        check_weights_size(source, limit)
    torch = import_torch()
    import pickle
    try:
        return torch.load(source, map_location="cpu", weights_only=True)
    except pickle.UnpicklingError as e:
        log_failure(what, e)
        if _pickles_whole(source):
            raise WorkerError("%s no contiene solo pesos (podria ejecutar codigo al abrirlo); no se abre." % what)
        raise WorkerError(damaged)
    except (RuntimeError, EOFError, ValueError, TypeError, OSError, IndexError, KeyError, AttributeError,
            zipfile.BadZipFile, RecursionError) as e:
        log_failure(what, e)
        raise WorkerError(damaged)


class TensorFacts:
    """A tensor as its file describes it (shape and element type), its data left unread."""

    def __init__(self, shape, dtype):
        self.shape = shape
        self.dtype = dtype


class _StorageFacts:
    def __init__(self, dtype, numel):
        self.dtype = dtype
        self.numel = numel


class _Unknown(Exception):
    pass


# Element sizes of the storage types a torch.save pickle names.
_STORAGE_BYTES = {
    "FloatStorage": 4, "DoubleStorage": 8, "HalfStorage": 2, "BFloat16Storage": 2, "LongStorage": 8,
    "IntStorage": 4, "ShortStorage": 2, "CharStorage": 1, "ByteStorage": 1, "BoolStorage": 1,
}


def read_weight_facts(source):
    """Reads a torch.save zip file (a path or a file object) without PyTorch: the containers
    as they are and every tensor as TensorFacts, after checking its data record is in the
    file and large enough. Only the rebuild functions of plain tensors are known here; for
    anything else the pickle names, or anything unexpected, returns None and torch's own
    restricted loader judges the file. Nothing the file names is ever called."""
    import collections
    import pickle
    if not _is_zip(source):
        return None

    def rebuild_tensor(storage, offset, size, stride, *unused):
        if not isinstance(storage, _StorageFacts) or not isinstance(offset, int) or \
                not isinstance(size, tuple) or not isinstance(stride, tuple) or len(size) != len(stride) or \
                not all(isinstance(n, int) and n >= 0 for n in size + stride) or offset < 0:
            raise _Unknown()
        if all(n > 0 for n in size) and offset + sum((n - 1) * st for n, st in zip(size, stride)) >= storage.numel:
            raise _Unknown()
        return TensorFacts(size, storage.dtype)

    def rebuild_parameter(data, *unused):
        if not isinstance(data, TensorFacts):
            raise _Unknown()
        return data

    known = {
        ("collections", "OrderedDict"): collections.OrderedDict,
        ("torch._utils", "_rebuild_tensor_v2"): rebuild_tensor,
        ("torch._utils", "_rebuild_parameter"): rebuild_parameter,
    }
    try:
        with zipfile.ZipFile(source) as z:
            pkl = [n for n in z.namelist() if n == "data.pkl" or n.endswith("/data.pkl")]
            if len(pkl) != 1:
                return None
            prefix = pkl[0][:-len("data.pkl")]
            sizes = {info.filename: info.file_size for info in z.infolist()}

            class Unpickler(pickle.Unpickler):
                def find_class(self, module, name):
                    if module == "torch" and name in _STORAGE_BYTES:
                        return ("storage", name)
                    if (module, name) not in known:
                        raise _Unknown()
                    return known[(module, name)]

                def persistent_load(self, saved_id):
                    if not (isinstance(saved_id, tuple) and len(saved_id) == 5 and saved_id[0] == "storage"
                            and isinstance(saved_id[1], tuple) and isinstance(saved_id[4], int)):
                        raise _Unknown()
                    kind = saved_id[1][1]
                    size = sizes.get(prefix + "data/" + str(saved_id[2]))
                    if size is None or size < saved_id[4] * _STORAGE_BYTES[kind]:
                        raise _Unknown()
                    return _StorageFacts(kind, saved_id[4])

            return Unpickler(io.BytesIO(z.read(pkl[0])), encoding="utf-8").load()
    except Exception:
        return None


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
