#!/usr/bin/env bash
# Seed corpus for state_blob_fuzz in the folder $1: blobs as the writer lays them out (the
# first byte 0 selects the blob part; one has the layout the fixture plug-in's capture has),
# damaged blobs, stream scripts (first byte 1) and the inputs in regressions/.
set -euo pipefail
out="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
/usr/bin/python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]
def blob(comp, ctrl, entries, version=2, magic=b"TV3S"):
    b = magic + struct.pack("<II", version, len(comp)) + comp + struct.pack("<I", len(ctrl)) + ctrl
    b += struct.pack("<I", len(entries))
    for i, v in entries:
        b += struct.pack("<Id", i, v)
    return b
seeds = {
    "blob_empty_parts": blob(b"", b"", []),
    "blob_fixture_like": blob(b"TFX1" + struct.pack("<I", 4) + struct.pack("<4d", 0.25, 0.75, 0.5, 1.0), b"",
                              [(100, 0.25), (101, 0.75), (102, 0.5)]),
    "blob_controller": blob(b"abc", b"de", [(7, 0.0), (9, 1.0)]),
    "blob_value_above_one": blob(b"", b"", [(1, 1.0000001)]),
    "blob_nan": blob(b"x", b"", [(1, float("nan"))]),
    "blob_version_1": blob(b"abc", b"", [], version=1),
    "blob_c_past_end": b"TV3S" + struct.pack("<II", 2, 0xFFFFFFF0) + b"abc",
    "blob_k_past_end": b"TV3S" + struct.pack("<II", 2, 0) + struct.pack("<I", 0xFFFFFFFF) + b"\0\0\0\0",
    "blob_n_huge": b"TV3S" + struct.pack("<IIII", 2, 0, 0, 0x15555556),
}
for name, data in seeds.items():
    open(os.path.join(out, name), "wb").write(b"\0" + data)
def op(code, arg):
    return bytes([code]) + struct.pack("<q", arg)
head = bytes(range(64))
scripts = {
    "stream_read_all": [op(0, 16), op(0, 64), op(3, 0), op(0, 10)],
    "stream_seek_modes": [op(2, 10), op(6, 5), op(10, -4), op(14, 0), op(3, 0), op(0, 100)],
    "stream_write_past_end": [op(2, 100), op(1, 8), op(3, 0), op(2, 0), op(0, 200)],
    "stream_negative": [op(0, -1), op(1, -5), op(2, -1), op(6, -100)],
    "stream_far_seek": [op(2, 2**62), op(6, 2**62), op(0, 4), op(1, 4), op(3, 0)],
}
for name, ops in scripts.items():
    open(os.path.join(out, name), "wb").write(b"\1" + head + b"".join(ops))
PY
if [ -d "$here/regressions" ]; then cp "$here"/regressions/* "$out"/ 2>/dev/null || true; fi
