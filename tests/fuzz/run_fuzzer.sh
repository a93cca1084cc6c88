#!/usr/bin/env bash
# Builds one libFuzzer program with clang as a separate small CMake project and runs it for
# a fixed number of inputs; used by ctest through tavro_fuzz_test (TavroFuzz.cmake).
#
#   run_fuzzer.sh --name N --work DIR [--runs R] [--max-len B] [--seeds SCRIPT]
#                 [--include DIR]... [--define DEF]... [--lib NAME]... -- ENTRY.cpp SOURCE...
#
# DIR/build is the clang build, DIR/seeds the seed corpus (remade by SCRIPT, called with that
# folder, on every run), DIR/corpus the inputs found in this run
# (emptied first, so every run starts from the seeds with the same random seed),
# DIR/artifacts any crashing input, and DIR/tmp the program's TMPDIR, which must be empty
# again when the run ends. Exit 77 (skipped) when clang is not installed.
# Environment: FUZZ_CC / FUZZ_CXX pick the compilers; FUZZ_JOBS the build parallelism.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name="" work="" runs=5000 maxlen=8192 seeds=""
includes=() defines=() libs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --name) name="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --max-len) maxlen="$2"; shift 2 ;;
    --seeds) seeds="$2"; shift 2 ;;
    --include) includes+=("$2"); shift 2 ;;
    --define) defines+=("$2"); shift 2 ;;
    --lib) libs+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "run_fuzzer: unknown argument $1" >&2; exit 2 ;;
  esac
done
sources=("$@")
if [ -z "$name" ] || [ -z "$work" ] || [ "${#sources[@]}" -eq 0 ]; then
  echo "run_fuzzer: --name, --work and sources after -- are required" >&2
  exit 2
fi

cc="${FUZZ_CC:-$(command -v clang || true)}"
cxx="${FUZZ_CXX:-$(command -v clang++ || true)}"
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "run_fuzzer: clang not found, skipping $name"
  exit 77
fi

join() { local IFS=';'; echo "$*"; }
mkdir -p "$work"
build="$work/build"
cmake -S "$here/project" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DFUZZ_NAME="$name" -DFUZZ_SOURCES="$(join "${sources[@]}")" \
  -DFUZZ_INCLUDES="$(join "${includes[@]+"${includes[@]}"}")" \
  -DFUZZ_DEFINES="$(join "${defines[@]+"${defines[@]}"}")" \
  -DFUZZ_LIBS="$(join "${libs[@]+"${libs[@]}"}")" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; exit 1; }
jobs="${FUZZ_JOBS:-4}"
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

seedDir="$work/seeds"
rm -rf "$seedDir"; mkdir -p "$seedDir"
if [ -n "$seeds" ]; then
  bash "$seeds" "$seedDir"
fi
rm -rf "$work/corpus"; mkdir -p "$work/corpus" "$work/artifacts"

# The program's temporary files go to a folder of this target alone (not the shared /tmp,
# where another target or user may hold the same names); what it leaves there fails the test.
tmpDir="$work/tmp"
rm -rf "$tmpDir"; mkdir -p "$tmpDir"

echo "run_fuzzer: $name, $runs inputs, $(ls "$seedDir" | wc -l) seeds"
cd "$work"
# libFuzzer ends a run that found a crash with exit code 77 unless told otherwise, which
# ctest would take for "skipped": every finding must fail the test.
status=0
TMPDIR="$tmpDir" "$build/$name" -runs="$runs" -seed=1 -max_len="$maxlen" -timeout=20 -rss_limit_mb=2048 \
  -error_exitcode=1 -timeout_exitcode=1 \
  -max_total_time=150 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$seedDir" || status=$?
if [ "$status" -eq 0 ] && [ -n "$(ls -A "$tmpDir")" ]; then
  echo "run_fuzzer: $name left temporary files behind:" >&2
  ls -A "$tmpDir" >&2
  status=1
fi
exit "$status"
