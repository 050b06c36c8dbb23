#!/bin/sh
# The main job: sets up what is missing, builds the filter, and prints the
# bundled sample label through the whole CUPS chain (PDF -> CUPS raster ->
# rastertoveltra) into a printer stream, with a PNG preview of what the
# printer would print next to it.
#
#   tools/print-sample.sh [DOCUMENT] [cupsfilter -o options ...]
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target rastertoveltra veltra-preview veltra_ppd

document=samples/shipping-label.pdf
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then document=$1; shift; fi
out=build/sample
mkdir -p "$out"
name=$(basename "${document%.*}")

# cupsfilter finds filters in CUPS's ServerBin; a private one holds the
# system's filters and this build's, so nothing needs to be installed.
serverbin=$(mktemp -d)
trap 'rm -rf "$serverbin"' EXIT
mkdir "$serverbin/filter"
ln -s /usr/lib/cups/filter/* "$serverbin/filter/"
install -m 0755 build/filter/rastertoveltra "$serverbin/filter/rastertoveltra"
ln -s /usr/lib/cups/daemon "$serverbin/daemon"
printf 'ServerBin %s\n' "$serverbin" > "$serverbin/cups-files.conf"

/usr/sbin/cupsfilter -c "$serverbin/cups-files.conf" -p build/ppd/veltra.ppd -m printer/veltra -e \
  "$@" "$document" > "$out/$name.prn" 2> "$out/$name.log" || {
  cat "$out/$name.log" >&2
  exit 1
}
build/tools/veltra-preview -q -o "$out/$name" "$out/$name.prn"
echo "Printer stream: $out/$name.prn ($(wc -c < "$out/$name.prn") bytes)"
echo "Preview:        $(ls "$out/$name"-*.png | tr '\n' ' ')"
