"""Stand-in for the AI worker in the worker-layer tests (standard library only).

Called like the real worker: python -I stand_in_worker.py <command> <request.json>.
What it does is chosen by "scenario.json" next to this script, a map from command word
to scenario name ("*" for any command); a request key "scenario" wins over the file.
Every call appends one line to "calls.jsonl" next to this script: the command line and
the request file's bytes (hexadecimal) as read at start.
"""

import json
import os
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def emit(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def line(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[0:4] == b"RIFF" and data[8:12] == b"WAVE"
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, pos + 8)
        elif cid == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    tag, nch, rate, _, _, bits = fmt
    assert tag == 3 and bits == 32
    n = len(body) // (4 * nch)
    flat = struct.unpack_from("<%df" % (n * nch), body, 0)
    return rate, [list(flat[c::nch]) for c in range(nch)]


def write_float_wav(path, rate, channels):
    nch = len(channels)
    n = len(channels[0])
    inter = [0.0] * (n * nch)
    for c in range(nch):
        inter[c::nch] = channels[c]
    payload = struct.pack("<%df" % len(inter), *inter)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(payload)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, nch, rate, rate * nch * 4, nch * 4, 32))
        f.write(b"data" + struct.pack("<I", len(payload)) + payload)


# --- Training answers: "dataset", "train" and "export" as the program expects them, with
# the checkpoint as a small JSON file {"epoch": n} and the pause flag read after every step.

def read_checkpoint(run_dir):
    try:
        with open(os.path.join(run_dir, "checkpoints", "latest.pt"), encoding="utf-8") as f:
            return int(json.load(f).get("epoch", 0))
    except (OSError, ValueError):
        return 0


def write_checkpoint(run_dir, epoch):
    folder = os.path.join(run_dir, "checkpoints")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "latest.pt"), "w", encoding="utf-8") as f:
        json.dump({"epoch": epoch}, f)


def train(request, scenario):
    run_dir = request["run_dir"]
    epochs = int(request["epochs"])
    pause_file = request["pause_file"]
    save_every = int(request["save_every"])
    start = read_checkpoint(run_dir) + 1 if request["resume"] else 1
    steps = 401 if scenario == "train_steps_401" else 2
    delay = {"train_until_pause": 0.02, "train_never_pause": 0.05}.get(scenario, 0.0)
    endless = scenario in ("train_until_pause", "train_never_pause")
    if endless:
        steps = 1000000
    emit({"event": "progress", "stage": "Cargando modelos", "value": 0.0, "device": "cpu"})
    if scenario == "train_silent":
        write_checkpoint(run_dir, 0)
        time.sleep(3600)
        return 0
    global_step = 0
    deadline = time.time() + 300
    for epoch in range(start, epochs + 1):
        for step in range(1, steps + 1):
            global_step += 1
            emit({"event": "step", "epoch": epoch, "epochs": epochs, "step": step, "steps": steps,
                  "global_step": global_step, "sec_per_step": 0.5, "loss_mel": 30.0 - global_step * 0.01,
                  "loss_kl": 1.5, "loss_fm": 2.0, "loss_gen": 3.0, "loss_disc": 4.0})
            if endless and global_step == 1:
                write_checkpoint(run_dir, 0)
            if scenario != "train_never_pause" and os.path.exists(pause_file):
                write_checkpoint(run_dir, epoch - 1)
                emit({"event": "result", "status": "paused", "epoch": epoch, "step": step})
                return 0
            if delay:
                time.sleep(delay)
            if endless and time.time() > deadline:
                emit({"event": "result", "status": "done"})
                return 0
        emit({"event": "epoch", "epoch": epoch, "loss_mel": 30.0 - epoch, "val_mel": 20.0 - epoch,
              "resumed": bool(request["resume"])})
        if epoch % save_every == 0 or epoch == epochs:
            write_checkpoint(run_dir, epoch)
    emit({"event": "result", "status": "done", "epochs": epochs})
    return 0


def export(request):
    import zipfile
    epochs = read_checkpoint(request["run_dir"])
    emit({"event": "progress", "stage": "Empaquetando", "value": 0.5})
    info = {"name": request["name"], "creator": request["creator"], "consent": request["consent"],
            "training": {"epochs": epochs}, "app_version": request["app_version"]}
    with zipfile.ZipFile(request["output"], "w") as z:
        z.writestr("model.pth", b"pesos")
        z.writestr("model.index", b"indice")
        z.writestr("tavrovoice.json", json.dumps(info))
    os.makedirs(request["export_dir"], exist_ok=True)
    with open(os.path.join(request["export_dir"], request["name"] + ".pth"), "wb") as f:
        f.write(b"pesos")
    emit({"event": "progress", "stage": "Empaquetando", "value": 1.0})
    emit({"event": "result", "output": request["output"], "epochs": epochs})
    return 0


def main():
    command, request_path = sys.argv[1], sys.argv[2]
    with open(request_path, "rb") as f:
        raw = f.read()
    with open(os.path.join(HERE, "calls.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps({"argv": sys.argv, "request_hex": raw.hex(), "isolated": sys.flags.isolated}) + "\n")
    request = json.loads(raw.decode("utf-8"))

    scenario = "normal"
    try:
        with open(os.path.join(HERE, "scenario.json"), encoding="utf-8") as f:
            table = json.load(f)
        scenario = table.get(command, table.get("*", scenario))
    except OSError:
        pass
    scenario = request.get("scenario", scenario)

    if scenario == "normal":
        for i, v in enumerate((0.25, 0.5, 0.75)):
            emit({"event": "progress", "stage": "Paso %d" % (i + 1), "value": v})
        emit({"event": "custom", "n": 7})
        emit({"event": "result", "command": command, "echo": request})
        return 0
    if scenario == "crash":
        os.kill(os.getpid(), signal.SIGSEGV)
        time.sleep(5)
        return 0
    if scenario == "exit0_silent":
        return 0
    if scenario == "hang":
        time.sleep(3600)
        return 0
    if scenario == "ignores_cancel":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        emit({"event": "progress", "stage": "Trabajando", "value": 0.1})
        while True:
            time.sleep(1)
    if scenario in ("grandchild_hang", "grandchild_result"):
        child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
        line("grandchild %d" % child.pid)
        if scenario == "grandchild_result":
            emit({"event": "result", "grandchild": child.pid})
            return 0
        time.sleep(3600)
        return 0
    if scenario == "garbage":
        line(' {"event": "progress", "value": 0.5}')
        line('{"event": "progress", "value": 0.')
        line('[{"event": "progress"}]')
        line('{"event": 3}')
        line("")
        line("Traceback (most recent call last):")
        sys.stdout.buffer.write(b"\xff\xfe binary \x00 junk\r\n")
        sys.stdout.flush()
        line('{"event": "progress", "stage": 5, "value": 2}')
        line('{"event": "progress", "stage": "ok", "value": "0.5"}')
        emit({"event": "result", "fine": True})
        return 0
    if scenario == "lines15":
        for i in range(1, 16):
            line("linea %d" % i)
            line("")
        emit({"event": "result"})
        return 0
    if scenario == "error":
        line("fallo de prueba")
        emit({"event": "error", "message": "El modelo esta danado"})
        return 1
    if scenario == "error_empty":
        emit({"event": "error", "message": ""})
        return 1
    if scenario == "error_then_result":
        emit({"event": "error", "message": "Aviso del motor"})
        emit({"event": "result", "n": 1})
        return 0
    if scenario == "two_results":
        emit({"event": "result", "n": 1})
        emit({"event": "result", "n": 2})
        return 0
    if scenario == "result_exit3":
        emit({"event": "result", "n": 1})
        return 3
    if scenario == "slow":
        for i in range(1, 6):
            time.sleep(0.1)
            emit({"event": "progress", "stage": "Lento", "value": i / 5})
        emit({"event": "result"})
        return 0
    if scenario == "fetch_progress":
        for v in (0.0, 0.5, 1.0):
            emit({"event": "progress", "stage": "Descargando HuBERT", "value": v})
        emit({"event": "result"})
        return 0
    if scenario in ("check_ready", "check_not_ready", "check_no_base"):
        answer = {"event": "result", "python": "3.12.1", "torch": "2.9.0", "device": "cpu"}
        if scenario != "check_no_base":
            answer["base"] = {"ready": scenario == "check_ready"}
        emit(answer)
        return 0
    if scenario == "check_fails":
        line("RuntimeError: CUDA roto")
        return 1
    if scenario == "convert_io":
        rate, chans = read_float_wav(request["input"])
        gain = 10 ** (float(request["transpose"]) / 20.0)
        out = [[x * gain for x in ch] for ch in chans]
        write_float_wav(request["output"], request["out_sr"], out)
        emit({"event": "progress", "stage": "Convirtiendo", "value": 1.0})
        peak = max(abs(x) for ch in out for x in ch)
        emit({"event": "result", "seconds": len(out[0]) / rate, "input_seconds": len(chans[0]) / rate,
              "device": "cpu", "peak": peak})
        return 0
    if scenario == "inspect_rvc":
        emit({"event": "result", "version": "v2", "sample_rate": 48000, "f0": True, "speakers": 2,
              "index": {"embedded": False, "compatible": True}})
        return 0
    if scenario == "separate_empty":
        emit({"event": "result", "stems": [], "device": "cpu"})
        return 0
    if scenario == "separate_bad_stem":
        path = os.path.join(request["out_dir"], "roto.wav")
        with open(path, "wb") as f:
            f.write(b"esto no es audio")
        emit({"event": "result", "stems": [{"stem": "vocals", "path": path}], "device": "cpu"})
        return 0
    if scenario == "separate_io_cuda":
        scenario = "separate_io"
        request["_device"] = "cuda"
    if scenario == "separate_io":
        rate, chans = read_float_wav(request["input"])
        stems = []
        names = ("vocals", "accompaniment") if request["mode"] == "2" else ("vocals", "drums", "bass", "other")
        for k, name in enumerate(names):
            path = os.path.join(request["out_dir"], "%s - %s.wav" % (request["base_name"], name))
            part = [[x * (k + 1) / len(names) for x in ch] for ch in chans]
            write_float_wav(path, rate, part)
            stems.append({"stem": name, "path": path, "peak": max(abs(x) for ch in part for x in ch)})
        stems.append({"stem": "escape", "path": os.path.join(request["out_dir"], "..", "fuera.wav")})
        emit({"event": "result", "stems": stems, "device": request.get("_device", "cpu")})
        return 0
    if scenario.startswith("dataset_kept_"):
        kept = float(scenario[len("dataset_kept_"):])
        emit({"event": "progress", "stage": "Cortando", "value": 0.5})
        emit({"event": "custom", "value": 0.9})
        emit({"event": "result", "kept_seconds": kept, "input_seconds": kept + 12.0, "pieces": 10,
              "train_pieces": 9, "val_pieces": 1, "clipped_pieces": 0, "silent_files": 0,
              "unreadable": [], "inputs": request["inputs"]})
        return 0
    if scenario == "dataset_fail":
        emit({"event": "progress", "stage": "Cortando", "value": 0.5})
        emit({"event": "error", "message": "No hay voz en el audio"})
        return 1
    if scenario.startswith("train_"):
        return train(request, scenario)
    if scenario == "export_ok":
        return export(request)
    line("escenario desconocido: %s" % scenario)
    return 9


if __name__ == "__main__":
    sys.exit(main())
