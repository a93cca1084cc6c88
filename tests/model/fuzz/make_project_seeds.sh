#!/usr/bin/env bash
# Seed corpus for the project reader fuzzer: the golden documents, a few small ones that
# reach the reader's branches (refusals, lists, attachments, plug-in slots), and corpus/, the
# inputs earlier fuzzing sessions found, merged down to those that add coverage.
set -euo pipefail
out="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cp "$here"/../data/*.tavro "$out"/
n=0
seed() { n=$((n + 1)); printf '%s' "$1" >"$out/small_$n.json"; }
seed '{"format":"tavro-project","version":1}'
seed '{"format":"tavro-project","version":5}'
seed '{"format":"tavro-project","version":1,"sampleRate":7999}'
seed '{"format":"tavro-project","version":2,"buses":[{"id":"b"}],"tracks":[{"id":"t","output":"b","sends":[{"bus":"b","levelDb":3}],"inserts":[{"type":"eq","params":{"gain":1}},{"type":"vst3","plugin":{"path":"/p","state":"AQI="}}],"volumeAutomation":[[0,-3],[10,2.5]]}]}'
seed '{"format":"tavro-project","version":3,"tracks":[{"kind":"instrument","instrument":{"type":"sampler","params":{"a":1},"sample":"s"},"clips":[{"length":10,"midi":true,"notes":[[0,10,60,100],[1,2,3]]}]}]}'
seed '{"format":"tavro-project","version":1,"tracks":[{"clips":[{"length":100,"mediaId":"t","tune":{"source":"s","tuned":"t","length":5,"notes":[[0,4,60.2,62]]},"restore":{"source":"o","restored":"s","humHz":50}}]}]}'
seed '{"format":"tavro-project","version":4,"masterInserts":[{"type":"tp_limiter","id":"L"}],"mastering":{"fxIds":["L"],"notes":["a"]},"markers":[{"id":"m","position":5}],"lyrics":[[0,"a"],[-4,"b"]],"loop":{"enabled":true,"start":1,"end":2},"timeSignature":[3,4]}'
seed '{"format":"tavro-project","version":1,"media":[{"id":"m","path":"../x.wav","absolutePath":"/tmp"}]}'
cp "$here"/corpus/* "$out"/
