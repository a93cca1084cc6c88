"""The worker's side of the protocol: exit codes, the error it reports, the JSON event
lines it prints and the request file it reads. Standard library only."""

import json
import sys

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2

COMMANDS = ("fetch-base", "check", "inspect", "convert", "separate", "dataset", "train", "export")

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


def req_bool(request, key, default):
    value = request.get(key, default)
    if not isinstance(value, bool):
        raise WorkerError("Peticion danada: \"%s\" no es verdadero ni falso" % key, EXIT_USAGE)
    return value
