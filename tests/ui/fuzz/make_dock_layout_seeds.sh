#!/usr/bin/env bash
# Seed corpus for dock_layout_fuzz in the folder $1 (run_fuzzer.sh's <work>/seeds): the text the
# dock layer saves for the production arrangement (written by the fuzzer program itself, built
# next to the seeds in <work>/build), small hand-made layouts with extreme values, damaged
# forms and the inputs in regressions/.
set -euo pipefail
out="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
TAVRO_DOCK_LAYOUT_OUT="$out" "$(dirname "$out")/build/dock_layout_fuzz"
base="$out/baseline"
# The saved text with its numbers pushed to their edges.
sed -e 's/Ratio=[0-9.]*/Ratio=0.000001/' "$base" >"$out/baseline_tiny_ratios"
sed -e 's/Size=[0-9.,]*/Size=3e38,-3e38/' "$base" >"$out/baseline_huge_sizes"
sed -e 's/Axis=0/Axis=1/' "$base" >"$out/baseline_axes_swapped"
sed -e '/^Window=/d' "$base" >"$out/baseline_no_windows"
head -c "$(( $(wc -c <"$base") / 2 ))" "$base" >"$out/baseline_cut"
node() { printf 'Node=0x%08X Parent=0x%08X Child=%d Axis=%d Ratio=%s Central=%d Selected=0x%08X Size=%s\n' "$@"; }
win() { printf 'Window=0x%08X Node=0x%08X\n' "$@"; }
{
  printf '[Window][Playlist###playlist]\nPos=0,0\nSize=1600,940\nCollapsed=0\n\n[TavroDock][Layout]\n'
  node 0x1000 0 0 0 0.500000 0 0 1600.0,940.0
  node 0x1001 0x1000 0 0 1.0 1 0 0.0,0.0
  node 0x1002 0x1000 1 0 0.5 0 0 0.0,0.0
  win 0x1111 0x1001
} >"$out/two_leaves"
{
  printf '[TavroDock][Layout]\n'
  node 0x2000 0 0 1 0.3 0 0 -5.0,1e30
  node 0x2001 0x2000 0 0 0.5 1 0 0,0
  node 0x2002 0x2000 1 1 0.5 0 0 0,0
  node 0x2003 0x2002 0 0 0.5 0 0 0,0
  node 0x2004 0x2002 1 0 0.5 0 0 0,0
} >"$out/deep_extreme_sizes"
printf '[TavroDock][Layout]\nNode=0x12\n' >"$out/short_line"
printf '[TavroDock][Layout]\nWindow=0x00000099 Node=0x00005555\n' >"$out/window_without_node"
printf '[Window][X]\nPos=-100000,99999999\nSize=nan,-3\n\n[Table][0x1234,4]\nColumn 0 Width=9999\n' >"$out/library_sections"
if [ -d "$here/regressions" ]; then cp "$here"/regressions/* "$out"/ 2>/dev/null || true; fi
