#!/usr/bin/env bash
# Makes DIR/clean and DIR/scan: PAGES text pages each (20), WIDTHxHEIGHT (2550x3300) at 300 dpi, as PBM.
# The clean set is Debian's licence texts typeset by ImageMagick; the scan set is the same pages tilted,
# blurred, noised and thresholded with fixed seeds, like a scanned page. A smaller page holds fewer lines.
set -euo pipefail
usage="usage: make-text-pages.sh DIR [PAGES [WIDTHxHEIGHT]]"
dir="${1:?$usage}"
pages="${2:-20}"
size="${3:-2550x3300}"
[[ "$pages" =~ ^[1-9][0-9]?$ && "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 1; }
height="${size#*x}"
command -v convert >/dev/null || { echo "make-text-pages.sh: ImageMagick convert is needed" >&2; exit 1; }
mkdir -p "$dir/clean" "$dir/scan"
licences=/usr/share/common-licenses
# 60 lines of 10 points fill a page 3300 pixels high.
lines_per_page=$(( height * 60 / 3300 > 0 ? height * 60 / 3300 : 1 ))
# All licence texts in a fixed order, tabs expanded, cut into pages.
text="$(mktemp)"
trap 'rm -f "$text" "$text".*' EXIT
for f in GPL-3 GPL-2 LGPL-3 LGPL-2.1 Apache-2.0 MPL-2.0 Artistic BSD CC0-1.0 GFDL-1.3; do
  [ -f "$licences/$f" ] && expand "$licences/$f"
done > "$text"
split -l "$lines_per_page" -d -a 2 "$text" "$text."
# One page a call: ImageMagick's resource limits refuse twenty pages of this size in one image list.
for p in $(seq 0 $((pages - 1))); do
  part="$(printf '%s.%02d' "$text" "$p")"
  convert -size "$size" xc:white -density 300 -units PixelsPerInch -font DejaVu-Serif -pointsize 10 \
    -fill black -annotate +150+200 "$(cat "$part")" -threshold 50% "$(printf '%s/clean/page-%02d.pbm' "$dir" "$p")"
done
for p in $(seq 0 $((pages - 1))); do
  in="$(printf '%s/clean/page-%02d.pbm' "$dir" "$p")"
  out="$(printf '%s/scan/page-%02d.pbm' "$dir" "$p")"
  angle="$(awk -v p="$p" 'BEGIN { printf "%.2f", ((p * 37) % 11 - 5) / 10 }')"
  convert "$in" -seed $((1000 + p)) -background white -rotate "$angle" -gravity center -extent "$size" \
    -blur 0x1.2 -attenuate 0.4 +noise Gaussian -threshold 55% "$out"
done
echo "made $pages clean and $pages scan pages in $dir"
