#!/usr/bin/env bash
# Seed corpus for the MIDI reader fuzzer: files written by mido (types 0 and 1, running
# status, controllers, sysex, tempo and time-signature changes) when it is installed for
# /usr/bin/python3, and a few small hand-made files.
set -euo pipefail
out="$1"
if /usr/bin/python3 -c "import mido" 2>/dev/null; then
  /usr/bin/python3 - "$out" <<'PY'
import sys, mido
out = sys.argv[1]
for kind in (0, 1):
    m = mido.MidiFile(type=kind, ticks_per_beat=480)
    a = mido.MidiTrack(); m.tracks.append(a)
    a.append(mido.MetaMessage("track_name", name="Lead", time=0))
    a.append(mido.MetaMessage("time_signature", numerator=6, denominator=8, time=0))
    a.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    for i in range(12):
        a.append(mido.Message("note_on", note=60 + i % 5, velocity=40 + i, channel=i % 3, time=10 * i))
        a.append(mido.Message("control_change", control=7, value=i, channel=i % 3, time=0))
        a.append(mido.Message("note_on", note=60 + i % 5, velocity=0, channel=i % 3, time=100))
    a.append(mido.Message("sysex", data=[1, 2, 3], time=0))
    a.append(mido.MetaMessage("set_tempo", tempo=400000, time=5))
    if kind == 1:
        b = mido.MidiTrack(); m.tracks.append(b)
        b.append(mido.Message("note_on", note=36, velocity=100, channel=9, time=0))
        b.append(mido.Message("note_off", note=36, velocity=0, channel=9, time=240))
    m.save(out + "/mido%d.mid" % kind)
PY
fi
printf 'MThd\x00\x00\x00\x06\x00\x01\x00\x01\x01\xe0MTrk\x00\x00\x00\x0c\x00\x90\x3c\x64\x60\x3e\x64\x00\xff\x2f\x00\x00' >"$out/running.mid"
printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x0b\x00\xff\x58\x04\x06\x03\x18\x08\x00\xff\x2f' >"$out/sig.mid"
