#!/bin/sh
# Installs the Debian packages the build, the sample job and the tests need,
# and only those that are missing: quick when everything is there.
set -eu

packages="g++ cmake make pkg-config libcups2-dev libcupsimage2-dev libgtest-dev libpng-dev \
  cups cups-client cups-bsd cups-ppdc cups-filters ghostscript poppler-utils \
  libpappl-dev cups-ipp-utils chromium curl"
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
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
