#!/usr/bin/env bash
# Seed corpus for the worker event fuzzer: event lines of every kind the worker prints and
# the near misses the parser must refuse.
set -euo pipefail
out="$1"
n=0
seed() { n=$((n + 1)); printf '%s' "$1" >"$out/line_$n.txt"; }
seed '{"event":"progress","stage":"Convirtiendo","value":0.5}'
seed '{"event":"result","stems":[{"stem":"vocals","path":"/t/a.wav","peak":0.9}],"device":"cpu"}'
seed '{"event":"error","message":"El modelo esta danado"}'
seed '{"event":"epoch","epoch":3,"loss":1.25e-3}'
seed ' {"event":"progress","value":0.5}'
seed '{"event":"progress","value":0.'
seed '[{"event":"progress"}]'
seed '{"event":3}'
seed '{"event":"progress","value":"0.5","stage":5}'
seed '{"event":"result"}   '
seed '{"event":"result"} x'
seed '{"event":"x","value":-1e308,"n":18446744073709551615}'
seed '{"event":"\u00e9\ud83c\udfb5","message":"ni\u00f1o"}'
