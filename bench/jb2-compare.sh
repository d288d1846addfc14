#!/usr/bin/env bash
# Compares our JB2 encoder with cjb2 and minidjvu on the page sets of make-text-pages.sh DIR.
# For each set (clean, scan) it times ours through the Google Benchmark binary (each of the five quality
# policies page-wise and with a shared dictionary), writes ours to DIR/ours/SET-FORM.djvu, and prints
# bytes/page (whole bundle / pages), pages/s of processor time and the pages ddjvu decodes exactly.
# Exits non-zero when a lossless document of ours is not exact on every page, when on the clean set our
# lossless shared bytes/page is not below cjb2's, or when policy 3 or 4 gives more than 0.5% more bytes than policy 2.
# The benchmark binary: $JB2_BENCH, else build/bench/jb2_bench beside this script's tree.
set -euo pipefail
dir="${1:?usage: jb2-compare.sh DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
bench="${JB2_BENCH:-$here/../build/bench/jb2_bench}"
. "$here/compare-prerequisites.sh"
compare_prerequisites jb2-compare.sh "$bench" jb2_bench

status=0
# Processor seconds (user and system) of a command and its children: the benchmark's pages/s counts
# processor time too, so a busy machine does not favour either side.
cpu_seconds() {
  local TIMEFORMAT='%3U %3S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", n / s }'; }
cjb2_pages() {
  local i=0
  for pbm in "$1"/*.pbm; do
    cjb2 -lossless "$pbm" "$2/cjb2-$i.djvu"
    i=$((i + 1))
  done
}
# Pages of a document that ddjvu decodes to exactly the input PBM's pixels.
exact_pages() {
  local doc="$1" set_dir="$2" n=0 i=1 tmp
  tmp="$(mktemp)"
  for pbm in "$set_dir"/*.pbm; do
    if ddjvu -format=pbm -page="$i" "$doc" "$tmp" 2>/dev/null; then
      local size
      size=$(( ( $(head -c 64 "$pbm" | sed -n 2p | cut -d' ' -f1) + 7 ) / 8 * $(head -c 64 "$pbm" | sed -n 2p | cut -d' ' -f2) ))
      if cmp -s <(tail -c "$size" "$pbm") <(tail -c "$size" "$tmp"); then n=$((n + 1)); fi
    fi
    i=$((i + 1))
  done
  rm -f "$tmp"
  echo "$n"
}
row() { printf '%-7s %-30s %12s %10s %8s\n' "$@"; }

mkdir -p "$dir/ours"
row set coder bytes/page pages/s exact
for set in clean scan; do
  set_dir="$dir/$set"
  pages=$(ls "$set_dir"/*.pbm | wc -l)
  work="$dir/ours/$set"
  rm -rf "$work"
  mkdir -p "$work"
  JB2_BENCH_PAGES="$set_dir" JB2_BENCH_OUT="$work" "$bench" --benchmark_filter='BM_Jb2Group' \
    --benchmark_format=csv > "$work/bench.csv" 2>/dev/null
  for sharing in pagewise shared; do
    declare -A policy_bytes=()
    for policy in lossless quasi-lossless conservative agressive lossy; do
      form="$policy-$sharing"
      doc="$dir/ours/$set-$form.djvu"
      djvm -c "$doc" "$work/$form"/page-*.djvu
      bytes=$(( $(stat -c %s "$doc") / pages ))
      policy_bytes[$policy]=$bytes
      # The counters' column holds pages/s; the row is found by the form's label.
      rate=$(awk -F, -v f="\"$form\"" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"pages/s\"") c = i }
                                        $0 ~ f { printf "%.1f", $c }' "$work/bench.csv")
      exact=$(exact_pages "$doc" "$set_dir")
      row "$set" "ours $form" "$bytes" "$rate" "$exact/$pages"
      [ "$policy" = lossless ] && { [ "$exact" -eq "$pages" ] || { echo "FAIL: $doc is not exact" >&2; status=1; }; }
      [ "$form" = lossless-shared ] && ours_shared=$bytes
    done
    for policy in agressive lossy; do
      # A larger centroid shift admits a few refinements that cost a few bytes more: at most 0.5%.
      if [ "${policy_bytes[$policy]}" -gt $(( policy_bytes[conservative] + policy_bytes[conservative] / 200 )) ]; then
        echo "FAIL: $set $policy-$sharing gives ${policy_bytes[$policy]} bytes/page, conservative ${policy_bytes[conservative]}" >&2
        status=1
      fi
    done
  done
  seconds=$(cpu_seconds cjb2_pages "$set_dir" "$work")
  total=$(cat "$work"/cjb2-*.djvu | wc -c)
  cjb2_bytes=$((total / pages))
  row "$set" "cjb2 -lossless" "$cjb2_bytes" "$(rate "$pages" "$seconds")" "-"
  if command -v minidjvu >/dev/null; then
    seconds=$(cpu_seconds minidjvu -p "$pages" "$set_dir"/*.pbm "$work/minidjvu.djvu")
    row "$set" "minidjvu -p $pages" "$(( $(stat -c %s "$work/minidjvu.djvu") / pages ))" "$(rate "$pages" "$seconds")" "-"
  fi
  if [ "$set" = clean ] && [ "$ours_shared" -ge "$cjb2_bytes" ]; then
    echo "FAIL: lossless shared $ours_shared bytes/page is not below cjb2's $cjb2_bytes" >&2
    status=1
  fi
done
exit $status
