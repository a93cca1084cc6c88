"""Stand-in worker for the training tab's window tests (standard library only).

Called like the real worker: python stand_in.py <command> <request.json>. Answers
"dataset" with a report read from "report.json" next to this script (a default otherwise),
"train" with step and epoch reports that follow "epochs", "batch_size", "save_every",
"resume" and "pause_file", and "export" with a small zip at the requested output. While a
file "hold" holding a number N lies next to this script, the training waits once N steps
of the run are done (the pause file is still read), so a test can look at a training in the
middle of a run.
"""

import json
import os
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def emit(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def dataset(req):
    inputs = req["inputs"]
    for i, path in enumerate(inputs):
        emit({"event": "progress", "stage": "Limpiando %s" % os.path.basename(path), "value": i / max(1, len(inputs))})
    report = {"kept_seconds": 300.0, "input_seconds": 330.0, "pieces": 40, "train_pieces": 10, "val_pieces": 4,
              "clipped_pieces": 2, "clipped_seconds": 7.0, "silent_files": 0, "unreadable": []}
    try:
        with open(os.path.join(HERE, "report.json"), encoding="utf-8") as f:
            report = json.load(f)
    except OSError:
        pass
    emit(dict(report, event="result"))
    return 0


def held(steps_done):
    try:
        with open(os.path.join(HERE, "hold"), encoding="utf-8") as f:
            return steps_done >= int(f.read().strip())
    except (OSError, ValueError):
        return False


def train(req):
    ckpt_dir = os.path.join(req["run_dir"], "checkpoints")
    os.makedirs(ckpt_dir, exist_ok=True)
    latest = os.path.join(ckpt_dir, "latest.pt")
    start = 0
    if req["resume"] and os.path.exists(latest):
        with open(latest, encoding="utf-8") as f:
            start = json.load(f)["epoch"]
    epochs, steps = req["epochs"], max(1, (10 + req["batch_size"] - 1) // req["batch_size"])
    emit({"event": "progress", "stage": "Cargando modelos", "value": 0.0, "device": "cpu"})
    step_no = start * steps

    def save(epoch):
        with open(latest, "w", encoding="utf-8") as f:
            json.dump({"epoch": epoch}, f)

    for epoch in range(start + 1, epochs + 1):
        for step in range(1, steps + 1):
            while held(step_no) and not os.path.exists(req["pause_file"]):
                time.sleep(0.02)
            if os.path.exists(req["pause_file"]):
                save(epoch - 1)
                emit({"event": "result", "status": "paused", "epoch": epoch - 1})
                return 0
            step_no += 1
            time.sleep(0.01)
            mel = 30.0 / (step_no + 1)
            emit({"event": "step", "epoch": epoch, "epochs": epochs, "step": step, "steps": steps,
                  "global_step": step_no, "sec_per_step": 0.5, "loss_mel": mel, "loss_kl": 1.5,
                  "loss_fm": 2.25, "loss_gen": 3.0, "loss_disc": 2.75})
        emit({"event": "epoch", "epoch": epoch, "loss_mel": 30.0 / (epoch * steps), "val_mel": 40.0 / (epoch * steps)})
        if epoch % req["save_every"] == 0 or epoch == epochs:
            save(epoch)
    emit({"event": "result", "status": "trained", "epoch": epochs})
    return 0


def export(req):
    emit({"event": "progress", "stage": "Empaquetando", "value": 0.5})
    with open(os.path.join(req["run_dir"], "checkpoints", "latest.pt"), encoding="utf-8") as f:
        epochs = json.load(f)["epoch"]
    meta = {"name": req["name"], "creator": req["creator"], "consent": req["consent"], "epochs": epochs}
    with zipfile.ZipFile(req["output"], "w") as z:
        z.writestr("model.pth", b"pesos")
        z.writestr("model.index", b"indice")
        z.writestr("tavrovoice.json", json.dumps(meta))
    emit({"event": "result", "file": req["output"], "epochs": epochs})
    return 0


def inspect(req):
    emit({"event": "result", "version": "v2", "sample_rate": 40000, "f0": True, "speakers": 1,
          "index": {"embedded": True, "compatible": True}})
    return 0


def main():
    command, request_path = sys.argv[1], sys.argv[2]
    with open(request_path, encoding="utf-8") as f:
        req = json.load(f)
    with open(os.path.join(HERE, "calls.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps({"command": command, "request": req}) + "\n")
    handlers = {"dataset": dataset, "train": train, "export": export, "inspect": inspect}
    if command not in handlers:
        emit({"event": "error", "message": "orden desconocida: %s" % command})
        return 2
    return handlers[command](req)


if __name__ == "__main__":
    sys.exit(main())
