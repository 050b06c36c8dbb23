#!/bin/sh
# Installs the Debian packages the build, the sample job and the tests need,
# and only those that are missing, then fetches the source of the PAPPL the
# printer application is built on (tools/fetch-pappl-source.sh): quick when
# everything is there.
set -eu

packages="g++ cmake make pkg-config libcups2-dev libgtest-dev libpng-dev \
  cups cups-client cups-bsd cups-ppdc cups-filters ghostscript mupdf-tools poppler-utils \
  cups-ipp-utils chromium curl patch \
  libavahi-client-dev libgnutls28-dev libjpeg-dev libpam0g-dev libusb-1.0-0-dev zlib1g-dev"
# (The last line: what PAPPL is built with, as Debian builds it.)
if [ "${1:-}" = "--all" ]; then
  # Sanitizer build, fuzzing, benchmarks, and the Debian package's check
  # (cpack's DEB generator needs dpkg-shlibdeps and file).
  packages="$packages clang libclang-rt-14-dev libbenchmark-dev hyperfine time printer-driver-ptouch \
    dpkg-dev file lintian"
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
fi
"$(dirname "$0")/fetch-pappl-source.sh"
