#!/usr/bin/env bash
# Seed corpus for the request parser fuzzer: a snapshot header (flags, master level,
# track count, then per track role, flags, level and a name ending in a newline) followed
# by requests that reach the parser's rules.
set -euo pipefail
out="$1"
n=0
header=$'\x01\x00\x03\x00\x01\x00Voz\n\x05\x03\xfcBeat\n\x03\x05\x05Coros \xc3\xb1\n'
for req in \
    'sube la voz 2 dB y masteriza para Spotify' \
    'crea dos pistas llamada Bajo, renombra el beat como Base y ponle reverb' \
    'crea una pista llamada ñññññññññññññññññññññññññññññññññ y sube 2' \
    'ponle reverb y compresor a la voz y el beat tambien' \
    'panea el coro a la izquierda 30, silencia los adlibs; quita el solo de los coros' \
    'produce la cancion y masteriza para apple, exporta en flac 16' \
    'tonalidad fa sostenido menor, pon el tempo a 95, salta a 1:30' \
    'Súbele 2,5 dB a la VOZ. ¿Qué puedes hacer? hola' \
    'reproduce desde el principio y para' \
    'abre las letras, separa la voz del beat, limpia el ruido' \
    'baja el master a menos 80 y baja el beat a -6' \
    'duplica la pista y sube 2 dB, borra la pista beat, graba la voz' ; do
    n=$((n + 1))
    printf '%s%s' "$header" "$req" >"$out/request_$n.bin"
done
printf '\x00\x00\x00hola' >"$out/no_project.bin"
printf '\x03\xfd\x01\x00\x00\x00Voz\ncambia el nombre a Voz Líder' >"$out/mastered.bin"
