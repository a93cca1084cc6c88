#!/usr/bin/env bash
# Seed corpus for recovery_record_fuzz in the folder $1: records as the autosave writes them
# (nlohmann's dump with two-space indents, made here by Debian's Python json module in the
# same layout), damaged and hand-made forms, and the inputs in regressions/.
set -euo pipefail
out="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
/usr/bin/python3 - "$out" <<'PY'
import json, os, sys
out = sys.argv[1]
def rec(path, time="2026-12-31T18:00:00"):
    return json.dumps({"projectFile": path, "time": time}, indent=2, ensure_ascii=False)
seeds = {
    "titled": rec("/home/ana/Proyectos/Cancion/Cancion.tavro"),
    "untitled": rec(""),
    "accents": rec("/home/ana/Canción ñ/Versión 2.tavro"),
    "relative": rec("relativo.tavro"),
    "only_extension": rec("/tmp/.tavro"),
    "other_extension": rec("/etc/passwd"),
    "escapes": '{"projectFile": "/a\\u0000b\\n\\"c\\".tavro", "time": 5}',
    "number": '{"projectFile": 17}',
    "array": '["/x.tavro"]',
    "damaged": '{nope',
    "duplicate_keys": '{"projectFile": "/a.tavro", "projectFile": "/b.tavro"}',
    "deep": "[" * 2000 + "]" * 2000,
    "surrogates": '{"projectFile": "/\\ud83c\\udfb5.tavro"}',
}
for name, text in seeds.items():
    open(os.path.join(out, name), "wb").write(text.encode("utf-8"))
PY
if [ -d "$here/regressions" ]; then cp "$here"/regressions/* "$out"/ 2>/dev/null || true; fi
