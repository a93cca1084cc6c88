"""The files the worker downloads (the base models and the separation model), their
digests and the "fetch-base" command. A download is kept only once its SHA-256 matched."""

import hashlib
import json
import os
import urllib.error
import urllib.request

from .events import WorkerError, progress, req_str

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

# The pretrained generator ("G") and discriminator ("D") that a voice training starts from,
# one pair per model rate, fetched on the first training at that rate. Their digests follow
# the base models' rule (the server's record of the file when this table carries none).
PRETRAINED_URL = "https://huggingface.co/lj1995/VoiceConversionWebUI/resolve/main/pretrained_v2/%s"
PRETRAINED = {
    rate: {
        part: {"name": "f0%s%s.pth" % (part, rate), "url": PRETRAINED_URL % ("f0%s%s.pth" % (part, rate)),
               "sha256": None}
        for part in ("G", "D")
    }
    for rate in ("32k", "40k", "48k")
}

# Digests of the pretrained files as they were checked when downloaded: a file found in
# base_dir is used again only while its digest still matches this record.
PRETRAINED_RECORD = "pretrained_ok.json"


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



def _read_record(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            record = json.load(f)
    except (OSError, ValueError):
        return {}
    digests = record.get("sha256") if isinstance(record, dict) else None
    return digests if isinstance(digests, dict) else {}


def ensure_pretrained(base_dir, rate, lo=0.0, hi=1.0):
    """The paths {"G": ..., "D": ...} of the pretrained pair for a rate, downloaded once into
    base_dir. A missing or changed file is fetched again; without network the reason of the
    failed download is the error."""
    table = PRETRAINED.get(rate)
    if table is None:
        raise WorkerError("Frecuencia no admitida")
    record_path = os.path.join(base_dir, PRETRAINED_RECORD)
    paths = {}
    for n, part in enumerate(("G", "D")):
        entry = table[part]
        target = os.path.join(base_dir, entry["name"])
        paths[part] = target
        digests = _read_record(record_path)
        known = digests.get(entry["name"])
        if os.path.isfile(target) and isinstance(known, str) and sha256_of(target) == known:
            continue
        stage = "Descargando los pesos preentrenados (%s)" % entry["name"]
        a = lo + (hi - lo) * n / 2
        b = lo + (hi - lo) * (n + 1) / 2
        progress(stage, a)
        try:
            os.makedirs(base_dir, exist_ok=True)
            expected = entry["sha256"] or server_digest(entry["url"])

            def check(path, expected=expected, label=entry["name"]):
                if sha256_of(path) != expected:
                    raise WorkerError("La huella SHA-256 de %s no coincide; se descarta la descarga" % label)

            download(entry["url"], target, stage, a, b, check)
        except WorkerError as e:
            raise WorkerError("Faltan los pesos preentrenados de %s y no se pudieron descargar: %s"
                              % (rate, e.message))
        except OSError as e:
            raise WorkerError("Faltan los pesos preentrenados de %s y no se pudieron descargar: %s" % (rate, e))
        digests = _read_record(record_path)
        digests[entry["name"]] = expected
        part_path = record_path + ".part"
        with open(part_path, "w", encoding="utf-8") as f:
            json.dump({"sha256": digests}, f, sort_keys=True)
        os.replace(part_path, record_path)
    return paths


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
