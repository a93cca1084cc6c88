#!/usr/bin/env bash
# Seed inputs for the foundation fuzzers, written into the folder $1, which run_fuzzer.sh
# makes as <work>/<target name>/seeds: the target's name picks the seeds.
set -euo pipefail
out="$1"
target="$(basename "$(dirname "$out")")"
kind="${target%_fuzz}"
n=0
seed() { n=$((n + 1)); printf '%b' "$1" >"$out/${kind}_$n"; }
case "$kind" in
  settings_reader)
    seed '{}'
    seed '{"language":"es","sampleRate":44100,"bufferFrames":512,"inputEnabled":true,"inputMode":2}'
    seed '{"recentProjects":["/a/b.tavro","/c.tavro"],"libraryFolders":["/m"],"vst3Folders":[]}'
    seed '{"uiScale":1.5,"monitorGainDb":-3.5,"metronomeGainDb":1e300,"measuredLatency":-7,"countInBars":9}'
    seed '{"autosaveMinutes":1.9e19,"projectsDir":"/p","firstRunDone":1,"telemetry":true}'
    seed '{"sampleRate":"48000","outputDevice":["x"],"measuredLatencyKey":"k"}'
    seed '[1,2,3]'
    ;;
  user_dirs)
    seed 'XDG_DOCUMENTS_DIR="$HOME/Documentos"\n'
    seed '# comment\nXDG_DESKTOP_DIR="$HOME/Escritorio"\nXDG_DOCUMENTS_DIR="/srv/docs"\n'
    seed '  XDG_DOCUMENTS_DIR="$HOME"\nXDG_DOCUMENTS_DIR="$HOMEX/a"\n'
    seed 'XDG_DOCUMENTS_DIR="\\$HOME/a \\"b\\""\nXDG_DOCUMENTS_DIR="unclosed\n'
    ;;
  dialog_output)
    # Only paths every Linux system has (and one none has), so the seeds reach the same
    # branches on any machine.
    seed '\x00/tmp\n'
    seed '\x04/tmp\n/etc/passwd\n/no/such\n'
    seed '\x00Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient parent.\n/tmp\n'
    seed '\x08/tmp/nuevo\nnombre.mid\n(zenity:42): Gtk-WARNING **: 10:00:00.001: x\n'
    seed '\x02(zenity:7): Gtk-WARNING **: cannot open display: :0\n'
    seed '\x00/\n\n/tmp\n'
    ;;
esac
