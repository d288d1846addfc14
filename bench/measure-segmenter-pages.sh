#!/usr/bin/env bash
# Prints what pixfold keeps of the pages of make-segmenter-pages.sh, page by page under -auto and -doc, for
# one pixfold or for two side by side (before -> after, with the documents' growth). The figures are those
# of the measuring scripts in TOOLS (line_black.py, marks_kept.py, smooth_edges.py, ink_in_mask.py,
# ink_kept.py) on ddjvu's render (-format=ppm) and mask (-mode=mask):
#   charts: black = thin black rendered black, black-in-mask = the same in the mask (black there whatever
#           the foreground colour), edges = new-edge pixels, inverted = dark pixels rendered light;
#   lowres: marks = small marks kept in the render, marks-in-mask = kept in the mask, black, black-in-mask,
#           ink-in-mask = the share of the ink the mask holds;
#   keep:   ink-in-mask and inverted on the text pages, light = the cores of light letters inside dark boxes
#           (source above 200, the source 15 px to the left and right not) rendered above 160, edges on the
#           photo;
#   uneven: ink-in-mask on the whole page and in its worst quarter (four columns, four rows), inverted.
# Whole 2550x3300 pages take a while: JOBS (4) pages are measured at once.
set -euo pipefail
usage="usage: measure-segmenter-pages.sh PAGES TOOLS PIXFOLD [PIXFOLD_AFTER]"

# measure BIN PAGE OUT: converts PAGE under -auto and -doc and writes one line of figures per mode to OUT.
measure() {
  local bin="$1" page="$2" out="$3" tools="$TOOLS" set name work
  set="$(basename "$(dirname "$page")")"
  name="$(basename "${page%.*}")"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' RETURN
  for mode in auto doc; do "$bin" "-$mode" "$page" "$work/$mode.djvu" >/dev/null; done
  : > "$out"
  for mode in auto doc; do
    local d="$work/$mode" f=()
    if [ "$mode" = doc ] && cmp -s "$work/auto.djvu" "$work/doc.djvu"; then
      local line
      line="$(tail -n 1 "$out")"
      echo "${line/ -auto / -doc }" >> "$out"  # the same file: the same figures
      continue
    fi
    ddjvu -format=ppm "$d.djvu" "$d.ppm"
    ddjvu -format=pbm -mode=mask "$d.djvu" "$d.pbm"
    # value TOOL KEY ARGUMENTS...: the number TOOL prints after KEY=.
    value() { "$tools/$1" "${@:3}" | sed -n "s/.*$2=\([0-9.]*\).*/\1/p"; }
    case "$set/$name" in
      charts/*)
        f+=("black=$(value line_black.py black_kept "$page" "$d.ppm")%"
            "black-in-mask=$(value line_black.py black_kept "$page" "$d.pbm")%"
            "edges=$(value smooth_edges.py new_edges "$page" "$d.ppm")"
            "inverted=$(value ink_kept.py inverted "$page" "$d.ppm")") ;;
      lowres/*)
        f+=("marks=$(value marks_kept.py marks_kept "$page" "$d.ppm")%"
            "marks-in-mask=$(value marks_kept.py marks_kept "$page" "$d.pbm")%"
            "black=$(value line_black.py black_kept "$page" "$d.ppm")%"
            "black-in-mask=$(value line_black.py black_kept "$page" "$d.pbm")%"
            "ink-in-mask=$(value ink_in_mask.py in_mask "$page" "$d.pbm")%") ;;
      keep/dark-boxes)
        f+=("light=$(light_on_dark "$page" "$d.ppm")%" "inverted=$(value ink_kept.py inverted "$page" "$d.ppm")") ;;
      keep/photo)
        f+=("edges=$(value smooth_edges.py new_edges "$page" "$d.ppm")") ;;
      keep/*)
        f+=("ink-in-mask=$(value ink_in_mask.py in_mask "$page" "$d.pbm")%"
            "inverted=$(value ink_kept.py inverted "$page" "$d.ppm")") ;;
      uneven/*)
        local w h worst=100 share
        read -r w h < <(identify -format '%w %h\n' "$page")
        for k in 0 1 2 3; do
          for box in "$(( w * k / 4 )) 0 $(( w / 4 )) $h" "0 $(( h * k / 4 )) $w $(( h / 4 ))"; do
            # shellcheck disable=SC2086
            share="$("$tools/ink_in_mask.py" "$page" "$d.pbm" $box)"  # a quarter without ink has no share
            worst="$(echo "$share" | awk -F'[=% ]+' -v a="$worst" '{ print ($4 > 0 && $2 < a ? $2 : a) }')"
          done
        done
        f+=("ink-in-mask=$(value ink_in_mask.py in_mask "$page" "$d.pbm")%" "worst-quarter=$worst%"
            "inverted=$(value ink_kept.py inverted "$page" "$d.ppm")") ;;
    esac
    echo "$set/$name -$mode bytes=$(stat -c %s "$d.djvu") ${f[*]}" >> "$out"
  done
}

# light_on_dark SOURCE RENDER: the share of the light letters' cores inside dark boxes rendered light.
light_on_dark() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
import numpy as np
from PIL import Image
from scipy.ndimage import minimum_filter
s = np.asarray(Image.open(sys.argv[1]).convert("L")).astype(int)
r = np.asarray(Image.open(sys.argv[2]).convert("L")).astype(int)
core = minimum_filter(s, size=3) > 200
core[:, :15] = core[:, -15:] = False
core &= (np.roll(s, 15, axis=1) <= 200) & (np.roll(s, -15, axis=1) <= 200)
print("%.1f" % (100.0 * (core & (r > 160)).sum() / max(int(core.sum()), 1)))
EOF
}

main() {
  local pages bins list key page set tool i  # out stays global for the EXIT trap
  pages="${1:?$usage}"
  TOOLS="${2:?$usage}"
  export TOOLS
  bins=("${@:3}")
  ((${#bins[@]} == 1 || ${#bins[@]} == 2)) || { echo "$usage" >&2; exit 1; }
  for tool in ddjvu identify "$TOOLS/line_black.py" "$TOOLS/marks_kept.py" "$TOOLS/smooth_edges.py" "$TOOLS/ink_in_mask.py" \
              "$TOOLS/ink_kept.py" "${bins[@]}"; do
    command -v "$tool" >/dev/null || { echo "measure-segmenter-pages.sh: $tool is needed" >&2; exit 1; }
  done
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
  list=()
  for set in charts lowres keep uneven; do
    for page in "$pages/$set"/*; do [ -f "$page" ] && list+=("$page"); done
  done
  ((${#list[@]})) || { echo "measure-segmenter-pages.sh: no pages in $pages (make-segmenter-pages.sh makes them)" >&2
                        exit 1; }
  for i in "${!bins[@]}"; do
    for page in "${list[@]}"; do
      key="$(basename "$(dirname "$page")").$(basename "$page").txt"
      printf '%s\0%s\0%s\0' "$(realpath "${bins[$i]}")" "$page" "$out/$i.$key"
    done
  done | xargs -0 -n 3 -P "${JOBS:-4}" "$0" --one

  for page in "${list[@]}"; do
    key="$(basename "$(dirname "$page")").$(basename "$page").txt"
    if ((${#bins[@]} == 1)); then
      cat "$out/0.$key"
      continue
    fi
    # Before -> after, figure by figure, and the documents' growth.
    paste -d '\n' "$out/0.$key" "$out/1.$key" | awk '
      NR % 2 == 1 { n = split($0, before, " "); next }
      {
        split($0, after, " ")
        line = after[1] " " after[2]
        for (k = 3; k <= n; ++k) {
          split(before[k], b, "="); split(after[k], a, "=")
          line = line " " b[1] "=" b[2] "->" a[2]
          if (b[1] == "bytes") line = line sprintf(" (%+.1f%%)", 100.0 * (a[2] - b[2]) / b[2])
        }
        print line
      }'
  done
}

# The script calls itself with --one for each page and binary, JOBS at once.
if [ "${1:-}" = --one ]; then measure "$2" "$3" "$4"; else main "$@"; fi
