#!/usr/bin/env bash
# Seed corpus for midi_import_fuzz in the folder $1: the reader fuzzer's seeds (files written
# by mido and hand-made ones), each behind two selector bytes (tempo 120 or 200, insertion at 0
# or 10 s), and the inputs in import_regressions/.
set -euo pipefail
out="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
bash "$here/make_midi_seeds.sh" "$tmp"
for f in "$tmp"/*; do
  name="$(basename "$f")"
  { printf '\x50\x01'; cat "$f"; } >"$out/t120_$name"
  { printf '\xa0\x0b'; cat "$f"; } >"$out/t200_$name"
done
if [ -d "$here/import_regressions" ]; then cp "$here"/import_regressions/* "$out"/; fi
