"""32-bit float and PCM WAV reading and float WAV writing, standard library only."""

import os
import struct

from .events import WorkerError

# ---------------------------------------------------------------- WAV files

def read_wav(path):
    """Returns (sample_rate, channels) with channels a list of lists of floats."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise WorkerError("No se puede abrir el audio de entrada: %s" % e.strerror)
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise WorkerError("El audio de entrada no es un archivo WAV")
    pos = 12
    fmt = None
    samples = None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt " and len(body) >= 16:
            fmt = struct.unpack_from("<HHIIHH", body, 0)
            if fmt[0] == 0xFFFE and len(body) >= 26:
                fmt = (struct.unpack_from("<H", body, 24)[0],) + fmt[1:]
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise WorkerError("El archivo WAV de entrada esta danado")
    tag, nch, rate, _, _, bits = fmt
    if nch < 1 or rate < 1:
        raise WorkerError("El archivo WAV de entrada esta danado")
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
    header = b"RIFF" + struct.pack("<I", 36 + len(payload)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, nch, rate, rate * nch * 4, nch * 4, 32)
    header += b"data" + struct.pack("<I", len(payload))
    part = path + ".part"
    try:
        with open(part, "wb") as f:
            f.write(header)
            f.write(payload)
        os.replace(part, path)
    except OSError as e:
        try:
            os.remove(part)
        except OSError:
            pass
        raise WorkerError("No se pudo escribir %s: %s" % (os.path.basename(path), e.strerror))


def read_wav_array(path):
    """Like read_wav, through numpy: returns (sample_rate, float32 array frames x channels).
    For long recordings (training sources), where Python lists would be slow and large."""
    import numpy as np
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise WorkerError("No se puede abrir el audio: %s" % e.strerror)
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise WorkerError("El audio no es un archivo WAV")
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
        raise WorkerError("El archivo WAV esta danado")
    tag, nch, rate, _, _, bits = fmt
    if nch < 1 or rate < 1:
        raise WorkerError("El archivo WAV esta danado")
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
    header = b"RIFF" + struct.pack("<I", 36 + len(payload)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32)
    header += b"data" + struct.pack("<I", len(payload))
    part = path + ".part"
    try:
        with open(part, "wb") as f:
            f.write(header)
            f.write(payload)
        os.replace(part, path)
    except OSError as e:
        try:
            os.remove(part)
        except OSError:
            pass
        raise WorkerError("No se pudo escribir %s: %s" % (os.path.basename(path), e.strerror))
