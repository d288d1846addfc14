#!/usr/bin/env bash
# Makes DIR/uneven, DIR/charts and DIR/keep: grey and colour pages that the segmenter finds hard, as PGM/PPM.
# uneven: typeset text under a light falloff (235 at the light edge, 90 at the dark one) from the left, from
# the top and towards a dark corner, at 300 and 150 dpi, blurred and noised with fixed seeds.
# charts: a smooth hue field crossed by black curves, alone and on a page with a colour bar of flat cells
# between black lines and coloured boxes holding black text.
# keep: light text on dark boxes of several sizes, a grey photo-like plasma, and the typeset pages as grey.
set -euo pipefail
usage="usage: make-segmenter-pages.sh DIR [CLEAN_PAGES]"
dir="${1:?$usage}"
pages="${2:-20}"
[[ "$pages" =~ ^[1-9][0-9]?$ ]] || { echo "$usage" >&2; exit 1; }
command -v convert >/dev/null || { echo "make-segmenter-pages.sh: ImageMagick convert is needed" >&2; exit 1; }
mkdir -p "$dir/uneven" "$dir/charts" "$dir/keep"
licences=/usr/share/common-licenses
text="$(mktemp)"
trap 'rm -f "$text" "$text".* "$dir"/.light-*.pgm' EXIT
for f in GPL-3 GPL-2 LGPL-3 LGPL-2.1 Apache-2.0 MPL-2.0 Artistic BSD CC0-1.0 GFDL-1.3; do
  [ -f "$licences/$f" ] && expand "$licences/$f"
done > "$text"

# typeset OUT WIDTHxHEIGHT DPI FIRST_LINE LINES MARGIN: grey (anti-aliased) text of 10 points, as
# make-text-pages.sh sets it, MARGIN pixels from the left and the top edge.
typeset() {
  local out="$1" size="$2" dpi="$3" first="$4" count="$5" margin="$6"
  sed -n "$((first + 1)),$((first + count))p" "$text" > "$text.part"
  convert -size "$size" xc:white -density "$dpi" -units PixelsPerInch -font DejaVu-Serif -pointsize 10 \
    -fill black -annotate "+$margin+$(( margin + dpi / 10 ))" "$(cat "$text.part")" -colorspace Gray -depth 8 "$out"
}

# light OUT WIDTHxHEIGHT KIND: the falloff from 90 (dark) to 235 (light) as a grey plane.
light() {
  local out="$1" size="$2" kind="$3" w="${2%x*}" h="${2#*x}"
  case "$kind" in
    left) convert -size "${h}x${w}" gradient:'gray(35.3%)-gray(92.2%)' -rotate -90 "$out" ;;
    top) convert -size "$size" gradient:'gray(35.3%)-gray(92.2%)' "$out" ;;
    corner) convert -size "$((2 * w))x$((2 * h))" radial-gradient:'gray(35.3%)-gray(92.2%)' \
              -crop "${size}+${w}+${h}" +repage "$out" ;;
  esac
}

# 60 lines of 10 points fill a 300-dpi page; at 150 dpi the same points take half the pixels. The text
# starts a few pixels from the dark edges, as on a photographed or cropped page.
for dpi in 300 150; do
  if [ "$dpi" = 300 ]; then size=2550x3300; lines=62; else size=1275x1650; lines=58; fi
  typeset "$dir/.light-text.pgm" "$size" "$dpi" 0 "$lines" $(( dpi / 30 ))
  for kind in left top corner; do
    light "$dir/.light-$kind.pgm" "$size" "$kind"
    convert "$dir/.light-text.pgm" "$dir/.light-$kind.pgm" -compose Multiply -composite -blur 0x0.8 \
      -seed 7 -attenuate 0.25 +noise Gaussian -colorspace Gray -depth 8 "$dir/uneven/$kind-$dpi.pgm"
  done
done

# Charts. The field: hue across, lightness down, crossed by ellipses and waves 2 px wide.
field="$dir/charts/field.ppm"
convert -size 800x600 xc: -colorspace HSL -channel R -fx 'i/w*0.85' -channel G -fx '0.75' \
  -channel B -fx '0.40+0.25*j/h' +channel -set colorspace HSL -colorspace sRGB \
  -fill none -stroke black -strokewidth 2 \
  -draw 'ellipse 400,300 80,50 0,360' -draw 'ellipse 400,300 170,110 0,360' \
  -draw 'ellipse 400,300 260,170 0,360' -draw 'ellipse 400,300 350,230 0,360' \
  -draw "path 'M 0,80 C 200,20 300,160 500,90 S 700,40 800,120'" \
  -draw "path 'M 0,520 C 150,600 350,430 520,540 S 700,580 800,470'" -depth 8 "$field"
# The chart page: the field, a colour bar of ten cells between 3 px black lines in a black frame, and
# coloured boxes with black text, on white paper.
draw=()
for k in $(seq 0 9); do
  x0=$(( 150 + k * 123 )); x1=$(( x0 + 120 ))
  draw+=(-fill "hsl($(( k * 36 )),70%,$(( 35 + (k % 5) * 10 ))%)" -draw "rectangle $x0,1000 $x1,1200")
done
draw+=(-fill black)
for k in $(seq 1 9); do x=$(( 150 + k * 123 - 3 )); draw+=(-draw "rectangle $x,1000 $((x + 2)),1200"); done
convert -size 1700x1900 xc:white "$field" -geometry +150+150 -composite "${draw[@]}" \
  -fill none -stroke black -strokewidth 3 -draw 'rectangle 148,998 1381,1202' -stroke none \
  -fill '#f2e38c' -draw 'rectangle 150,1350 650,1550' -fill '#7fa7d9' -draw 'rectangle 750,1350 1250,1550' \
  -fill '#9a8a7a' -draw 'rectangle 150,1600 1550,1800' -fill black -font DejaVu-Sans -pointsize 14 \
  -annotate +190+1440 'Quarterly sales' -annotate +790+1440 'Region north' \
  -annotate +190+1700 'Black text on a grey-brown box stays black' -depth 8 "$dir/charts/chart-page.ppm"

# Keep: light text on dark boxes of several sizes.
convert -size 1700x1400 xc:white -fill '#14206e' -draw 'rectangle 100,100 1600,600' \
  -fill '#303030' -draw 'rectangle 100,700 700,900' -fill '#5a1010' -draw 'rectangle 900,700 1200,800' \
  -fill '#202020' -draw 'rectangle 100,1000 260,1060' \
  -font DejaVu-Sans-Bold -fill '#f0ebc8' -pointsize 40 -annotate +180+380 'Light letters on a dark box' \
  -fill white -pointsize 16 -annotate +140+820 'White text, smaller box' \
  -pointsize 10 -annotate +930+765 'Tiny label' -annotate +115+1040 'Tag' -depth 8 "$dir/keep/dark-boxes.ppm"
convert -size 1200x900 -seed 3 plasma:fractal -blur 0x2 -colorspace Gray -depth 8 "$dir/keep/photo.pgm"
for p in $(seq 0 $((pages - 1))); do
  typeset "$(printf '%s/keep/text-%02d.pgm' "$dir" "$p")" 2550x3300 300 $(( p * 60 )) 60 150
done
echo "made the uneven, chart and keep pages in $dir"
