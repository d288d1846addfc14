# Sourced by the compare scripts: the check that the peers and our benchmark binary are there.
# compare_prerequisites SCRIPT BINARY TARGET: exits 1 with a message naming SCRIPT unless djvm, ddjvu
# and cjb2 (djvulibre-bin) are on PATH and BINARY (built by the TARGET target) is executable.
compare_prerequisites() {
  local script="$1" binary="$2" target="$3" tool
  for tool in djvm ddjvu cjb2; do
    command -v "$tool" >/dev/null || { echo "$script: $tool is needed (djvulibre-bin)" >&2; exit 1; }
  done
  [ -x "$binary" ] || { echo "$script: no benchmark binary at $binary (build the $target target)" >&2; exit 1; }
}
