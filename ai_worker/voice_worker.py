#!/usr/bin/env python3
"""TAVRO STUDIO AI voice worker.

Run by the engine's own Python as

    python -I voice_worker.py <command> <request.json>

The request file holds one JSON object. While working, the worker prints one JSON object
per line on standard output ("event" names the kind: "progress" with "stage" and "value"
0..1, "error" with "message", "result" with the answer's keys). Anything else it prints is
only kept by the program as a log. Exit codes: 0 after a "result", 1 after an "error" the
command reported, 2 for a wrong command line or a damaged request.

Commands: "fetch-base", "check", "inspect", "convert", "separate", "dataset", "train",
"export".

Voice model files are pickles written by other programs: they are opened with
torch.load(..., weights_only=True), which refuses anything but tensors and plain
containers, so a file that would run code on loading is rejected without running it. "inspect" reads
the pickle of a torch.save zip file itself, knowing only plain containers and tensors (of
which it keeps the shape), so telling what a model is needs no PyTorch; a file naming
anything else goes to torch.load as above. No file or zip member claiming to unpack to more
than a voice model may take is read at all.
The separation model, whose pickle also names its model class, is read only after its
digest matched, and then with an unpickler that turns every such name into an inert
stand-in, so nothing it names is called either.
Every heavy library (torch, numpy) is imported only by the command that needs it, so the
protocol itself works with the standard library alone.

A ".tavrovoice" package is a zip file holding "model.pth" (the RVC weights),
"tavrovoice.json" (creator, consent and training data) and, when trained with one,
"model.index".

The work is split into the modules of the "tavro_worker" package beside this script, one
per concern: the protocol (events and the request file), WAV files, downloads and digests,
the safe unpickler, voice models and "inspect", the index blend, conversion, separation, and
the training of a voice model (dataset preparation, training against a discriminator, export
as a package); the networks themselves (HuBERT, RMVPE, the synthesiser, the discriminator,
HTDemucs) are the modules of "tavro_worker/nets", imported by the commands that run them. This script reads the command
line and dispatches; a new command is a module of its own and one entry in HANDLERS.
"""

import os
import sys
import traceback

# Started with -I, Python does not put this script's folder on the path: the package is
# found here, and only here.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tavro_worker.convert import cmd_convert  # noqa: E402
from tavro_worker.dataset import cmd_dataset  # noqa: E402
from tavro_worker.downloads import cmd_fetch_base  # noqa: E402
from tavro_worker.events import EXIT_FAILED, EXIT_OK, EXIT_USAGE, WorkerError, emit, log, read_request  # noqa: E402
from tavro_worker.export import cmd_export  # noqa: E402
from tavro_worker.models import cmd_check, cmd_inspect  # noqa: E402
from tavro_worker.separation import cmd_separate  # noqa: E402
from tavro_worker.training import cmd_train  # noqa: E402


# What each command does, for the message of a failure it did not foresee.
DOING = {
    "fetch-base": "descargar los modelos base",
    "check": "comprobar el motor",
    "inspect": "leer el modelo de voz",
    "convert": "convertir la voz",
    "separate": "separar las pistas",
    "dataset": "preparar el dataset",
    "train": "entrenar el modelo",
    "export": "exportar el modelo",
}

HANDLERS = {
    "fetch-base": cmd_fetch_base,
    "check": cmd_check,
    "inspect": cmd_inspect,
    "convert": cmd_convert,
    "separate": cmd_separate,
    "dataset": cmd_dataset,
    "train": cmd_train,
    "export": cmd_export,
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
    except Exception:  # the program must always get a reason; Python's own text goes to the log
        for line in traceback.format_exc().splitlines()[-8:]:
            log(line.strip())
        emit({"event": "error", "message": "Error interno del motor de voz al %s" % DOING[command]})
        return EXIT_FAILED
    out = {"event": "result"}
    out.update(result)
    emit(out)
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main(sys.argv))
