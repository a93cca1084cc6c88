"""The "export" command: the resume checkpoint of a training turned into a voice model.
Writes the ".tavrovoice" package ("model.pth" with the inference weights in half precision,
"model.index" with the dataset's feature index, "tavrovoice.json" with the name, creator,
consent statement and training facts) to the requested file, and a plain ".pth" and
".index" pair of the same name into the training's export folder for other RVC programs.
Every file is written beside its target and moved into place once complete; an existing
model file is never overwritten."""

import io
import json
import os
import time
import zipfile

from .dataset import CHECKPOINT, DATASET_DIR, INDEX_FILE, MANIFEST
from .events import WorkerError, progress, req_str
from .models import model_facts
from .safe_unpickler import import_torch, load_weights
from .wav_files import write_bytes_atomic


def _manifest_report(run_dir):
    try:
        with open(os.path.join(run_dir, DATASET_DIR, MANIFEST), "r", encoding="utf-8") as f:
            manifest = json.load(f)
        report = manifest.get("report") if isinstance(manifest, dict) else None
        return report if isinstance(report, dict) else {}
    except (OSError, ValueError):
        return {}


def cmd_export(request):
    run_dir = req_str(request, "run_dir")
    output = req_str(request, "output")
    export_dir = req_str(request, "export_dir", allow_empty=True)
    name = req_str(request, "name", allow_empty=True) or os.path.basename(os.path.normpath(run_dir))
    creator = req_str(request, "creator", allow_empty=True)
    app_version = req_str(request, "app_version", allow_empty=True)
    consent = request.get("consent")
    if not isinstance(consent, dict):
        consent = {}
    checkpoint = os.path.join(run_dir, CHECKPOINT)
    if not os.path.isfile(checkpoint):
        raise WorkerError("Todavia no hay un punto de control que exportar")
    if os.path.exists(output):
        raise WorkerError("Ya existe %s: no se sobrescribe" % os.path.basename(output))

    progress("Leyendo el punto de control", 0.05)
    torch = import_torch()
    saved = load_weights(checkpoint, "El punto de control")
    if not isinstance(saved, dict) or not isinstance(saved.get("generator"), dict) or \
            not isinstance(saved.get("config"), list) or not isinstance(saved.get("epoch"), int):
        raise WorkerError("El punto de control esta danado")
    epoch = saved["epoch"]
    rate = saved.get("sample_rate") if isinstance(saved.get("sample_rate"), str) else ""
    weights = {k: v.detach().to("cpu").half() for k, v in saved["generator"].items()
               if not k.startswith("enc_q.") and hasattr(v, "half")}
    model = {"weight": weights, "config": saved["config"], "info": "%d epocas de entrenamiento" % epoch, "sr": rate, "f0": 1,
             "version": "v2"}
    model_facts(model)  # the same checks "inspect" makes
    buf = io.BytesIO()
    torch.save(model, buf)
    pth = buf.getvalue()

    index = None
    index_path = os.path.join(run_dir, DATASET_DIR, INDEX_FILE)
    if os.path.isfile(index_path):
        with open(index_path, "rb") as f:
            index = f.read()

    report = _manifest_report(run_dir)
    global_step = saved.get("global_step") if isinstance(saved.get("global_step"), int) else 0
    training = {"epochs": epoch, "global_step": global_step, "sample_rate": rate}
    if isinstance(saved.get("batch_size"), int):
        training["batch_size"] = saved["batch_size"]
    for key in ("pieces", "train_pieces", "val_pieces", "kept_seconds"):
        if isinstance(report.get(key), (int, float)) and not isinstance(report.get(key), bool):
            training[key] = report[key]
    meta = {
        "format": 1,
        "name": name,
        "creator": creator,
        "consent": consent,
        "app_version": app_version,
        "created_at": time.strftime("%Y-%m-%dT%H:%M:%S"),
        "sample_rate": rate,
        "version": "v2",
        "epochs": epoch,
        "training": training,
    }

    progress("Escribiendo el modelo", 0.4)
    package = io.BytesIO()
    with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("model.pth", pth)
        if index is not None:
            z.writestr("model.index", index)
        z.writestr("tavrovoice.json", json.dumps(meta, ensure_ascii=False, sort_keys=True, indent=1))
    folder = os.path.dirname(output)
    if folder:
        os.makedirs(folder, exist_ok=True)
    write_bytes_atomic(output, package.getvalue())

    result = {"epochs": epoch, "output": output, "pth": "", "index": ""}
    if export_dir:
        progress("Copiando a la carpeta export", 0.8)
        os.makedirs(export_dir, exist_ok=True)
        stem = os.path.splitext(os.path.basename(output))[0] or "modelo"
        result["pth"] = os.path.join(export_dir, stem + ".pth")
        write_bytes_atomic(result["pth"], pth)
        if index is not None:
            result["index"] = os.path.join(export_dir, stem + ".index")
            write_bytes_atomic(result["index"], index)
    progress("Modelo exportado", 1.0)
    return result
