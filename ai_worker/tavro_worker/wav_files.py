"""32-bit float and PCM WAV reading, float WAV writing and whole-file writes through a
".part" sibling, standard library only (the *_array forms import numpy)."""

import os
import struct

from .events import WorkerError

# ---------------------------------------------------------------- WAV files

def write_atomic(path, write, failure=None):
    """Runs write(part) on a ".part" sibling of path and moves the part into place once
    complete. On an OSError the part is removed and a WorkerError raised with failure
    (one %s for the system's reason), by default "No se pudo escribir <file>: <reason>"."""
    part = path + ".part"
    try:
        write(part)
        os.replace(part, path)
    except OSError as e:
        try:
            os.remove(part)
        except OSError:
            pass
        if failure is None:
            failure = "No se pudo escribir %s: %%s" % os.path.basename(path).replace("%", "%%")
        raise WorkerError(failure % (e.strerror or e))


def write_bytes_atomic(path, *chunks):
    """Writes the byte chunks one after another to path through write_atomic."""
    def write(part):
        with open(part, "wb") as f:
            for chunk in chunks:
                f.write(chunk)
    write_atomic(path, write)


def _wav_layout(path, of_input):
    """Reads a WAV file and walks its chunks: returns (data, (tag, channels, rate, bits),
    start, size) of the sample bytes. of_input names the file "de entrada" in messages."""
    what = " de entrada" if of_input else ""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise WorkerError("No se puede abrir el audio%s: %s" % (what, e.strerror))
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise WorkerError("El audio%s no es un archivo WAV" % what)
    damaged = "El archivo WAV%s esta danado" % what
    pos = 12
    fmt = None
    start = size_data = None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"fmt " and size >= 16 and pos + 8 + 16 <= len(data):
            fmt = struct.unpack_from("<HHIIHH", data, pos + 8)
            if fmt[0] == 0xFFFE and size >= 26 and pos + 8 + 26 <= len(data):
                fmt = (struct.unpack_from("<H", data, pos + 8 + 24)[0],) + fmt[1:]
        elif cid == b"data":
            start, size_data = pos + 8, min(size, len(data) - pos - 8)
        pos += 8 + size + (size & 1)
    if fmt is None or start is None:
        raise WorkerError(damaged)
    tag, nch, rate, _, _, bits = fmt
    if nch < 1 or rate < 1:
        raise WorkerError(damaged)
    return data, (tag, nch, rate, bits), start, size_data


def _float_wav_header(rate, nch, payload_size):
    header = b"RIFF" + struct.pack("<I", 36 + payload_size) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, nch, rate, rate * nch * 4, nch * 4, 32)
    header += b"data" + struct.pack("<I", payload_size)
    return header


def read_wav(path):
    """Returns (sample_rate, channels) with channels a list of lists of floats."""
    data, (tag, nch, rate, bits), start, size = _wav_layout(path, True)
    samples = data[start:start + size]
    if tag == 3 and bits == 32:
        width, conv = 4, lambda b, i: struct.unpack_from("<f", b, i)[0]
    elif tag == 1 and bits == 16:
        width, conv = 2, lambda b, i: struct.unpack_from("<h", b, i)[0] / 32768.0
    elif tag == 1 and bits == 24:
        width, conv = 3, lambda b, i: (int.from_bytes(b[i:i + 3], "little", signed=True)) / 8388608.0
    elif tag == 1 and bits == 32:
        width, conv = 4, lambda b, i: struct.unpack_from("<i", b, i)[0] / 2147483648.0
    else:
        raise WorkerError("Formato WAV no admitido (se admite PCM de 16, 24 o 32 bits y coma flotante de 32)")
    frames = len(samples) // (width * nch)
    channels = [[0.0] * frames for _ in range(nch)]
    if tag == 3:
        flat = struct.unpack_from("<%df" % (frames * nch), samples, 0)
        for c in range(nch):
            channels[c] = list(flat[c::nch])
    else:
        for n in range(frames):
            base = n * width * nch
            for c in range(nch):
                channels[c][n] = conv(samples, base + c * width)
    return rate, channels


def write_wav(path, rate, channels):
    """Writes 32-bit float WAV through a ".part" sibling moved into place when complete."""
    nch = len(channels)
    frames = len(channels[0]) if nch else 0
    interleaved = [0.0] * (frames * nch)
    for c in range(nch):
        interleaved[c::nch] = [float(x) for x in channels[c]]
    payload = struct.pack("<%df" % len(interleaved), *interleaved)
    write_bytes_atomic(path, _float_wav_header(rate, nch, len(payload)), payload)


def read_wav_array(path):
    """Like read_wav, through numpy: returns (sample_rate, float32 array frames x channels).
    For long recordings (training sources), where Python lists would be slow and large."""
    import numpy as np
    data, (tag, nch, rate, bits), start, size_data = _wav_layout(path, False)
    raw = data[start:start + size_data]
    if tag == 3 and bits == 32:
        x = np.frombuffer(raw[:len(raw) // (4 * nch) * 4 * nch], dtype="<f4").astype(np.float32)
    elif tag == 3 and bits == 64:
        x = np.frombuffer(raw[:len(raw) // (8 * nch) * 8 * nch], dtype="<f8").astype(np.float32)
    elif tag == 1 and bits == 16:
        x = np.frombuffer(raw[:len(raw) // (2 * nch) * 2 * nch], dtype="<i2").astype(np.float32) / 32768.0
    elif tag == 1 and bits == 32:
        x = np.frombuffer(raw[:len(raw) // (4 * nch) * 4 * nch], dtype="<i4").astype(np.float32) / 2147483648.0
    elif tag == 1 and bits == 24:
        b = np.frombuffer(raw[:len(raw) // (3 * nch) * 3 * nch], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = (np.where(v >= 1 << 23, v - (1 << 24), v) / 8388608.0).astype(np.float32)
    else:
        raise WorkerError("Formato WAV no admitido (se admite PCM de 16, 24 o 32 bits y coma flotante)")
    return rate, x.reshape(-1, nch)


def write_wav_array(path, rate, mono):
    """Writes one channel of float samples as 32-bit float WAV, through a ".part" sibling."""
    import numpy as np
    payload = np.ascontiguousarray(mono, dtype="<f4").tobytes()
    write_bytes_atomic(path, _float_wav_header(rate, 1, len(payload)), payload)
