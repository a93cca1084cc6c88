#!/usr/bin/env bash
# Seed corpus for engine_files_fuzz in the folder $1 (first byte: 0 engine.json, 1 requirements,
# 2 separation answer, 3 Python version text): the shipped requirements list and a status file
# in the installer's layout, answers as the shipped worker prints them, version texts, damaged
# and hand-made forms, and the inputs in regressions/.
set -euo pipefail
out="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seed() { { printf "\\x$(printf %02x "$1")"; printf '%s' "$2"; } >"$out/$3"; }
req="$root/ai_worker/requirements.txt"
if [ -f "$req" ]; then
  { printf '\x01'; cat "$req"; } >"$out/req_shipped"
  /usr/bin/python3 - "$req" "$out/engine_shipped" <<'PY'
import json, sys
req = open(sys.argv[1], encoding="utf-8", errors="replace").read()
info = {"device": "cpu", "installed_at": "2026-12-31T18:00:00", "python": "3.12.8", "requirements": req,
        "torch": "2.5.1", "version": "0.5.0"}
open(sys.argv[2], "wb").write(b"\0" + json.dumps(info, indent=2, ensure_ascii=False).encode())
PY
fi
seed 0 '{"torch":"2.9.0","device":"cuda","python":7,"requirements":"x==1\n"}' engine_types
seed 0 '{"requirements":5}' engine_requirements_number
seed 0 '[1,2]' engine_array
seed 0 '{"torch":' engine_damaged
seed 0 '{"device":"\u00e9\ud83c\udfb5"}' engine_escapes
seed 1 $'torch==2.5\n# comentario \xe9 latin-1\n' req_latin1
seed 1 $'a==1\r\nb\x00c\n' req_controls
seed 1 '' req_empty
seed 2 '{"stems":[{"stem":"vocals","label":"Voz","path":"/OUT/vocals.wav","peak":0.9},{"stem":"drums","path":"/OUT/drums.wav"}]}' stems_two
seed 2 '{"stems":[{"stem":"vocals","path":"/OUT/../../etc/passwd"},{"stem":"bass","path":"/OUT/./x/../bass.wav"}]}' stems_escape
seed 2 '{"stems":[{"stem":"v","path":"relative.wav"},{"path":"/OUT/a.wav"}]}' stems_bad
seed 2 '{"stems":[{"stem":"v","path":"/OUT"},{"stem":"w","path":"/OUT/."}]}' stems_folder_itself
seed 3 $'Python 3.12.1\n' py_312
seed 3 $'x\nPython 3.13.0rc1\n' py_rc
seed 3 'Python 99999999999999999999.12' py_huge
seed 3 'Python +3.-12' py_signs
seed 3 'Python 3' py_short
# The answers name the output folder the fuzzer gives.
for f in "$out"/stems_*; do sed -i "s#/OUT#/nonexistent-tavro-fuzz/stems#g" "$f"; done
if [ -d "$here/regressions" ]; then cp "$here"/regressions/* "$out"/ 2>/dev/null || true; fi
