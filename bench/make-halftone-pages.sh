#!/usr/bin/env bash
# Makes DIR/halftone: grey pages of fine two-level patterns that the eye sees as their average tone, as PGM
# at 300 dpi. halftone: a photo-like grey picture (a smoothed plasma with a lit disc, levels 8 to 92 %) as an
# angled ordered-dither screen, blurred by 0.7 px like a scanned print; checker: a 1-pixel checkerboard (and
# checker-grey, the same of 25 % and 78 % grey);
# floyd: the same picture dithered to black and white by Floyd-Steinberg. Each comes alone (1500x1200) and
# placed in a 2550x3300 page of typeset text (text-halftone, text-checker, text-checker-grey, text-floyd).
set -euo pipefail
usage="usage: make-halftone-pages.sh DIR"
dir="${1:?$usage}"
[ $# -eq 1 ] || { echo "$usage" >&2; exit 1; }
command -v convert >/dev/null || { echo "make-halftone-pages.sh: ImageMagick convert is needed" >&2; exit 1; }
out="$dir/halftone"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
size=1500x1200

# The picture: smooth fractal noise with a lit disc, stretched to full range and then to 8..92 %.
convert -seed 11 -size "$size" plasma:grey50-grey50 -blur 0x12 -colorspace Gray \
  \( -size "$size" radial-gradient:white-black -level 0,70% \) -compose Screen -composite \
  -auto-level +level 8%,92% -depth 8 "$work/picture.pgm"
convert "$work/picture.pgm" -ordered-dither h6x6a -blur 0x0.7 -depth 8 "$out/halftone.pgm"
convert -size "$size" pattern:gray50 -colorspace Gray -depth 8 "$out/checker.pgm"
convert -size "$size" pattern:gray50 -colorspace Gray +level 25%,78% -depth 8 "$out/checker-grey.pgm"
convert xc:black xc:white +append "$work/bw.pgm"
convert "$work/picture.pgm" -dither FloydSteinberg -remap "$work/bw.pgm" -colorspace Gray -depth 8 "$out/floyd.pgm"

# The text page: lines of 10-point text above and below the picture's place (525,900), anti-aliased grey.
licences=/usr/share/common-licenses
for f in GPL-3 GPL-2; do
  [ -f "$licences/$f" ] && expand "$licences/$f"
done > "$work/text"
sed -n '1,14p' "$work/text" > "$work/above"
sed -n '15,50p' "$work/text" > "$work/below"
for kind in halftone checker checker-grey floyd; do
  convert -size 2550x3300 xc:white -density 300 -units PixelsPerInch -font DejaVu-Serif -pointsize 10 \
    -fill black -annotate +150+200 "$(cat "$work/above")" -annotate +150+2250 "$(cat "$work/below")" \
    "$out/$kind.pgm" -geometry +525+900 -composite -colorspace Gray -depth 8 "$out/text-$kind.pgm"
done
echo "made $(ls "$out" | wc -l) halftone pages in $out"
