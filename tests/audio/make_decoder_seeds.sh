#!/usr/bin/env bash
# Writes small WAV, FLAC and MP3 seed inputs for decoder_fuzz into the folder $1. Each seed
# starts with the selector byte of the fuzz entry (bits 0-1 extension: 0 wav, 1 flac,
# 2 mp3, 3 wave; bit 2 resample to 48 kHz; bit 3 with progress).
set -euo pipefail
out="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

seed() {  # seed <selector byte> <file> <name>
  { printf "\\x$(printf %02x "$1")"; cat "$2"; } >"$out/$3"
}

i=0
for spec in "8 unsigned-integer 1" "16 signed-integer 2" "24 signed-integer 1" "32 signed-integer 2" "32 floating-point 1"; do
  set -- $spec
  sox -n -r 8000 -c "$3" -b "$1" -e "$2" "$tmp/w$i.wav" synth 0.05 sine 440
  seed $(( (i % 2) * 4 )) "$tmp/w$i.wav" "wav_$i"
  i=$((i + 1))
done
sox -n -r 8000 -c 6 -b 16 "$tmp/six.wav" synth 0.02 sine 300
seed 8 "$tmp/six.wav" "wav_6ch"

sox -n -r 11025 -c 2 -b 16 "$tmp/f16.wav" synth 0.1 pinknoise gain -3
sox -n -r 8000 -c 1 -b 24 "$tmp/f24.wav" synth 0.1 sine 200
flac -s -f -o "$tmp/f16.flac" "$tmp/f16.wav"
flac -s -f -o "$tmp/f24.flac" "$tmp/f24.wav"
seed 1 "$tmp/f16.flac" flac_16
seed 13 "$tmp/f24.flac" flac_24

sox -n -r 22050 -c 1 -b 16 "$tmp/m.wav" synth 0.2 sine 440
lame --quiet -b 32 "$tmp/m.wav" "$tmp/m.mp3"
seed 2 "$tmp/m.mp3" mp3_mono
sox -n -r 44100 -c 2 -b 16 "$tmp/s.wav" synth 0.1 sine 440 sine 660
lame --quiet -V 9 "$tmp/s.wav" "$tmp/s.mp3"
seed 14 "$tmp/s.mp3" mp3_stereo

# MP3 files that reach the tag code in front of the audio: an ID3v2 tag (as lame writes it,
# and with the footer flag), a Xing/Info frame with a LAME extension in MPEG-1 with CRC
# protection, MPEG-2.5, a file without the Info frame, and an ID3v2 size past the end.
sox -n -r 44100 -c 1 -b 16 "$tmp/l.wav" synth 0.1 sine 330
lame --quiet -b 64 --add-id3v2 --tt "Titulo" --ta "Artista" "$tmp/l.wav" "$tmp/id3.mp3"
seed 2 "$tmp/id3.mp3" mp3_id3v2
lame --quiet -b 64 -p "$tmp/l.wav" "$tmp/crc.mp3"
seed 2 "$tmp/crc.mp3" mp3_crc_protected
lame --quiet -b 64 -t "$tmp/l.wav" "$tmp/notag.mp3"
seed 2 "$tmp/notag.mp3" mp3_without_info_frame
sox -n -r 8000 -c 1 -b 16 "$tmp/e.wav" synth 0.2 sine 300
lame --quiet -b 8 "$tmp/e.wav" "$tmp/e.mp3"
seed 2 "$tmp/e.mp3" mp3_mpeg25
/usr/bin/python3 - "$tmp/id3.mp3" "$tmp/footer.mp3" "$tmp/past.mp3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
tag, audio = bytearray(data[:10 + size]), data[10 + size:]
tag[3] = 4  # ID3v2.4: a footer is allowed
tag[5] |= 0x10
footer = b"3DI" + bytes(tag[3:10])
open(sys.argv[2], "wb").write(bytes(tag) + footer + audio)
past = bytearray(data)
past[6:10] = bytes([0x7F, 0x7F, 0x7F, 0x7F])
open(sys.argv[3], "wb").write(bytes(past))
PY
seed 2 "$tmp/footer.mp3" mp3_id3v2_footer
seed 2 "$tmp/past.mp3" mp3_id3v2_size_past_end

# Inputs that once crashed, kept as seeds.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cp "$here"/decoder_fuzz_regressions/* "$out"/ 2>/dev/null || true
# Inputs that once overflowed signed integers inside the bundled decoders (UBSan finds).
cp "$here"/decoder_ub_regressions/* "$out"/ 2>/dev/null || true
