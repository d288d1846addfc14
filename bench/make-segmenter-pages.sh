#!/usr/bin/env bash
# Makes grey and colour pages that the segmenter finds hard, as PGM/PPM/PNG, in one folder per set below
# DIR (all sets, or those named after CLEAN_PAGES).
# uneven: typeset text under a light falloff (235 at the light edge, 90 at the dark one) from the left, from
# the top and towards a dark corner, at 300 and 150 dpi, blurred and noised with fixed seeds.
# charts: a smooth hue field crossed by black curves, alone and on a page with a colour bar of flat cells
# between black lines and coloured boxes holding black text; a disc of a radial hue ramp crossed by black
# rings, alone and on a 2550x3300 page beside a contour chart (an elliptical gradient with black contour
# lines in a frame) and a colour bar of ten flat cells with 3 px black separators.
# lowres: the first typeset page scaled with a Lanczos filter to 150, 100 and 72 dpi, and a 96-dpi screen
# with small text on coloured buttons, as PNG with their resolution.
# keep: light text on dark boxes of several sizes, a grey photo-like plasma, a colour text page and the
# typeset pages as grey.
set -euo pipefail
usage="usage: make-segmenter-pages.sh DIR [CLEAN_PAGES [uneven|charts|lowres|keep]...]"
dir="${1:?$usage}"
pages="${2:-20}"
[[ "$pages" =~ ^[1-9][0-9]?$ ]] || { echo "$usage" >&2; exit 1; }
sets=("${@:3}")
((${#sets[@]})) || sets=(uneven charts lowres keep)
for set in "${sets[@]}"; do
  [[ "$set" =~ ^(uneven|charts|lowres|keep)$ ]] || { echo "$usage" >&2; exit 1; }
done
wanted() { [[ " ${sets[*]} " == *" $1 "* ]]; }
command -v convert >/dev/null || { echo "make-segmenter-pages.sh: ImageMagick convert is needed" >&2; exit 1; }
licences=/usr/share/common-licenses
text="$(mktemp)"
trap 'rm -f "$text" "$text".* "$dir"/.light-*.pgm "$dir"/.*-map.ppm "$dir"/.field.ppm "$dir"/.text-300.pgm' EXIT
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

if wanted uneven; then
  mkdir -p "$dir/uneven"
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
fi

# The disc: 600x600, its hue running with the distance from the centre, crossed by five black rings of
# 2 px, the outermost on its edge.
disc() {
  local out="$1" rings=()
  for r in 60 120 180 240 298; do rings+=(-draw "circle 300,300 300,$(( 300 - r ))"); done
  convert -size 256x1 xc: -colorspace HSL -channel R -fx '0.83*(1-i/255)' -channel G -fx '0.8' \
    -channel B -fx '0.5' +channel -set colorspace HSL -colorspace sRGB "$dir/.disc-map.ppm"
  convert -size 600x600 radial-gradient:white-black "$dir/.disc-map.ppm" -clut \
    \( -size 600x600 xc:black -fill white -draw 'circle 300,300 300,0' \) -alpha off -compose CopyOpacity \
    -composite -background white -compose over -flatten -fill none -stroke black -strokewidth 2 "${rings[@]}" \
    -depth 8 "$out"
}

# The contour page: 2550x3300 at 300 dpi. A 1400x900 elliptical gradient (dark blue at the rim to red at the
# centre, flat in the corners) with seven black contour ellipses of 2 px in a 3 px frame, the disc beside
# it, a colour bar of ten flat cells between 3 px black separators in a frame, labels and a caption.
contour_page() {
  local out="$1" contours=() bar=() labels=()
  convert -size 256x1 xc: -colorspace HSL -channel R -fx '0.66*(1-i/255)' -channel G -fx '0.7' \
    -channel B -fx '0.30+0.30*i/255' +channel -set colorspace HSL -colorspace sRGB "$dir/.field-map.ppm"
  for k in $(seq 1 7); do contours+=(-draw "ellipse 700,450 $(( k * 100 )),$(( k * 64 )) 0,360"); done
  convert -size 1000x1000 radial-gradient:white-black -resize '1400x900!' "$dir/.field-map.ppm" -clut \
    -fill none -stroke black -strokewidth 2 "${contours[@]}" -depth 8 "$dir/.field.ppm"
  for k in $(seq 0 9); do
    x0=$(( 250 + k * 130 ))
    bar+=(-fill "hsl($(( k * 24 )),70%,$(( 30 + k * 5 ))%)" -draw "rectangle $x0,1600 $(( x0 + 129 )),1760")
    labels+=(-annotate "+$(( 290 + k * 130 ))+1810" "$(( k * 10 ))")
  done
  bar+=(-fill black)
  for k in $(seq 1 9); do x=$(( 250 + k * 130 - 1 )); bar+=(-draw "rectangle $x,1600 $(( x + 2 )),1760"); done
  sed -n '61,72p' "$text" > "$text.part"
  convert -size 2550x3300 xc:white -density 300 -units PixelsPerInch "$dir/.field.ppm" -geometry +250+450 \
    -composite "$dir/charts/disc.ppm" -geometry +1800+600 -composite "${bar[@]}" \
    -fill none -stroke black -strokewidth 3 \
    -draw 'rectangle 248,448 1651,1351' -draw 'rectangle 248,1598 1551,1761' -stroke none -fill black \
    -font DejaVu-Sans -pointsize 16 -annotate +250+300 'Figure 2. Surface temperature in January' \
    -pointsize 10 "${labels[@]}" \
    -annotate +250+1420 '0 km        100 km        200 km        300 km        400 km        500 km' \
    -font DejaVu-Serif -annotate +250+2000 "$(cat "$text.part")" -depth 8 "$out"
}

if wanted charts; then
  mkdir -p "$dir/charts"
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
  disc "$dir/charts/disc.ppm"
  contour_page "$dir/charts/contour-page.ppm"
fi

# The screen: 1024x768 at 96 dpi, 9-point DejaVu Sans (12 px) in a title bar, a menu, eight coloured
# buttons, a folder list with a highlighted row, a pane of text, a search field, check boxes and a status bar.
screen() {
  local out="$1" buttons=() list=() x=12 fill ink label width
  for spec in '#2f6fd6:white:Open file' '#3c9a46:white:Save' '#d9453b:white:Delete' '#f0b429:black:Print' \
              '#8e5bd0:white:Share' '#dfe3e8:black:Settings' '#17a2b8:black:Find' '#ffffff:black:Cancel'; do
    IFS=: read -r fill ink label <<< "$spec"
    width=$(( ${#label} * 8 + 24 ))
    buttons+=(-fill "$fill" -stroke '#5a5a5a' -draw "roundrectangle $x,52 $(( x + width )),76 4,4" -stroke none \
              -fill "$ink" -annotate "+$(( x + 12 ))+68" "$label")
    x=$(( x + width + 8 ))
  done
  local names=(Documents Pictures Music Videos Downloads Desktop 'Multimedia projects' 'Journal, 2024'
               'Invoices (paid)' Archive 'Sent items' Templates 'Quick notes' 'Shared with me')
  for k in "${!names[@]}"; do list+=(-annotate "+28+$(( 120 + k * 22 ))" "${names[$k]}"); done
  fold -s -w 120 "$licences/Apache-2.0" | sed -n '1,26p' > "$text.part"
  convert -size 1024x768 xc:'#f4f5f7' -density 96 -units PixelsPerInch -font DejaVu-Sans -pointsize 9 \
    -fill '#1f3b73' -draw 'rectangle 0,0 1023,22' -fill white \
    -annotate +10+16 'Explorer - Multimedia projects, final edit' \
    -fill '#e6e8eb' -draw 'rectangle 0,23 1023,44' -fill black \
    -annotate +10+38 'File   Edit   View   Multimedia   Tools   Window   Help' "${buttons[@]}" \
    -fill white -stroke '#9aa0a6' -draw 'rectangle 10,92 230,740' -draw 'rectangle 240,92 1012,740' -stroke none \
    -fill '#cfe0fb' -draw 'rectangle 11,237 229,257' -fill black "${list[@]}" -annotate +256+116 "$(cat "$text.part")" \
    -fill white -stroke '#7a7a7a' -draw 'rectangle 256,640 600,662' -stroke none -fill '#555555' \
    -annotate +262+656 'Search in this folder, e.g. "report.pdf"' -fill white -stroke black \
    -draw 'rectangle 256,680 268,692' -draw 'rectangle 256,704 268,716' -stroke none -fill black \
    -draw 'line 258,686 262,690' -draw 'line 262,690 267,682' -annotate +276+691 'Show hidden files, i.e. dot-files' \
    -annotate +276+715 'Include subfolders; sort by date' -fill '#3a3a3a' -draw 'rectangle 0,746 1023,767' \
    -fill '#e8e8e8' -annotate +10+761 '14 items, 2 selected; 3.1 MB free of 512 GB.  Ready.' -depth 8 "$out"
}

if wanted lowres; then
  mkdir -p "$dir/lowres"
  typeset "$dir/.text-300.pgm" 2550x3300 300 0 60 150
  for size in 150:1275x1650 100:850x1100 72:612x792; do
    convert "$dir/.text-300.pgm" -filter Lanczos -resize "${size#*:}!" -density "${size%%:*}" -units PixelsPerInch \
      -depth 8 "$dir/lowres/text-${size%%:*}.png"
  done
  screen "$dir/lowres/screen-96.png"
fi

if wanted keep; then
  mkdir -p "$dir/keep"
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
  # A colour text page: a dark blue heading, black text, a paragraph in dark red and a line in blue.
  sed -n '1,24p' "$text" > "$text.part"
  sed -n '25,36p' "$text" > "$text.red"
  sed -n '37,48p' "$text" > "$text.black"
  convert -size 2550x3300 xc:white -density 300 -units PixelsPerInch -font DejaVu-Sans-Bold -pointsize 18 \
    -fill '#1a2f80' -annotate +150+250 'Terms and conditions' -font DejaVu-Serif -pointsize 10 -fill black \
    -annotate +150+400 "$(cat "$text.part")" -fill '#8c1010' -annotate +150+1650 "$(cat "$text.red")" \
    -fill black -annotate +150+2300 "$(cat "$text.black")" -fill '#1450c8' \
    -annotate +150+3050 'See https://www.gnu.org/licenses/ for the full text, the FAQ and translations.' \
    -depth 8 "$dir/keep/colour-text.ppm"
fi
echo "made the ${sets[*]} pages in $dir"
