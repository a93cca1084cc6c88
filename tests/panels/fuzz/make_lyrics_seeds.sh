#!/usr/bin/env bash
# Seeds for the lyrics reader: a rate byte, then LRC and plain texts with the shapes it must read.
set -euo pipefail
out="$1"
mkdir -p "$out"
n=0
seed() { printf '%b' "$1" > "$out/seed$n"; n=$((n + 1)); }
seed '\x00[ti:Demo]\n[ar:Alguien]\n[00:01.00]uno\n[00:02.50]dos\n'
seed '\x01[00:12.00]uno\n\n[00:05.50]dos\n'
seed '\x02hola\n\nadios'
seed '\x03[offset:-500]\n[00:10.00][00:20.00] coro\n'
seed '\x04\xef\xbb\xbf[1:02.123]x\r\n[1:60]y\r\n[:30]z\r\n'
seed '\x05[00:01.00][coro] x\nverso\n[00:09.00]b\n'
seed '\x0d[ti:Cancion con acento \xc3\xb1]\n[ 1:02 ] x\n[1:02.1234]x\n'
seed '\x06[99999999999999999999:00]x\n[1:2:3]y\n[]\n[a-b:c]\n'
