#!/usr/bin/env bash
# Compares our mask renderer with ddjvu on page 1 of make-text-pages.sh DIR (2550x3300) drawn to 637x825.
# Ours: the rates of build/bench/mask_render_bench (box, tent, grey, RGB, SSE2, plain; grey at the page's size and
# enlarged by 1.5).
# ddjvu: the page as cjb2 -lossless codes it, 20 copies in one document (djvm), every page rendered grey with
# -size=637x825 -aspect=no -eachpage; its render share is that run minus the same run with a 1x1 -segment
# (which decodes the pages but draws almost nothing), best of 5 each. Times are processor times on both sides.
# Rates are MP/s of page pixels.
# Exits non-zero when our grey box SSE2 rate is below ddjvu's.
# The benchmark binary: $MASK_RENDER_BENCH, else build/bench/mask_render_bench beside this script's tree.
set -euo pipefail
dir="${1:?usage: mask-render-compare.sh DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
bench="${MASK_RENDER_BENCH:-$here/../build/bench/mask_render_bench}"
. "$here/compare-prerequisites.sh"
compare_prerequisites mask-render-compare.sh "$bench" mask_render_bench
page="$dir/clean/page-00.pbm"
[ -f "$page" ] || { echo "mask-render-compare.sh: no $page (run bench/make-text-pages.sh $dir)" >&2; exit 1; }

copies=20
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
size=$(head -c 64 "$page" | sed -n 2p)
width=${size% *}
height=${size#* }
cjb2 -lossless "$page" "$work/page.djvu"
pages=()
for i in $(seq 1 "$copies"); do pages+=("$work/page.djvu"); done
djvm -c "$work/doc.djvu" "${pages[@]}"

# Best processor time (user + system, which a busy machine disturbs less than wall time) of 5 runs of ddjvu
# with the given extra options.
best_of_5() {
  local best="" t
  for _ in 1 2 3 4 5; do
    t=$( { TIMEFORMAT='%3U %3S'; time ddjvu -format=pgm -size=637x825 -aspect=no -eachpage "$@" "$work/doc.djvu" \
      "$work/out-%d.pgm"; } 2>&1 | awk '{ printf "%.6f", $1 + $2 }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
full=$(best_of_5)
decode=$(best_of_5 -segment=1x1+0+0)
ddjvu_rate=$(awk -v f="$full" -v d="$decode" -v n="$copies" -v w="$width" -v h="$height" \
  'BEGIN { s = f - d; if (s <= 0) s = 1e-9; printf "%.1f", n * w * h / 1e6 / s }')

MASK_RENDER_BENCH_PAGE="$page" "$bench" --benchmark_format=csv > "$work/bench.csv" 2>/dev/null
printf '%-28s %10s\n' renderer MP/s
# The counters' column holds MP/s; each row is named by its benchmark.
awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"MP/s\"") c = i; next }
         { n = $1; gsub(/"/, "", n); sub(/^BM_MaskRender\//, "", n); printf "%-28s %10.1f\n", "ours " n, $c }' "$work/bench.csv"
printf '%-28s %10s\n' "ddjvu grey 637x825" "$ddjvu_rate"
ours=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"MP/s\"") c = i; next }
                $1 ~ /grey_box_sse2/ { printf "%.1f", $c }' "$work/bench.csv")
if awk -v o="$ours" -v d="$ddjvu_rate" 'BEGIN { exit !(o < d) }'; then
  echo "FAIL: grey box SSE2 at $ours MP/s is below ddjvu's $ddjvu_rate MP/s" >&2
  exit 1
fi
