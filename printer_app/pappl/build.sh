#!/bin/sh
# Builds the PAPPL the printer application links: the pinned upstream
# source (version.sh) with our patches (in the order of patches/series), as a
# static library, into OUTDIR:
#   OUTDIR/include/pappl/*.h, OUTDIR/lib/libpappl.a, OUTDIR/link-libraries.txt
# Nothing is rebuilt while the tarball, the patches and this script are
# unchanged.
#
#   printer_app/pappl/build.sh TARBALL OUTDIR     (CC: the C compiler)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/version.sh"
tarball=$1
out=$2
jobs=$(nproc 2>/dev/null || echo 2)

if ! echo "$PAPPL_SHA256  $tarball" | sha256sum -c --status; then
  echo "PAPPL: $tarball is not the pinned PAPPL $PAPPL_VERSION source; run tools/fetch-pappl-source.sh" >&2
  exit 1
fi
# The patches, in the order patches/series lists them (a line each; "#"
# begins a comment).
patches=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/patches/series")
stamp=$( (cat "$tarball" "$here/build.sh" "$here/version.sh" "$here/patches/series"
          for patch in $patches; do cat "$here/patches/$patch"; done) | sha256sum | cut -c1-64)
stamp="$stamp ${CC:-cc}"
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp" ]; then
  exit 0
fi

rm -rf "$out"
mkdir -p "$out/include/pappl" "$out/lib"
src="$out/src"
mkdir -p "$src"
tar -xzf "$tarball" -C "$src" --strip-components=1
for patch in $patches; do
  if ! patch -d "$src" -p1 --batch --forward --no-backup-if-mismatch --quiet <"$here/patches/$patch"; then
    echo "PAPPL: $patch does not apply to PAPPL $PAPPL_VERSION" >&2
    exit 1
  fi
done
(
  cd "$src"
  # Debian's choices for its own libpappl: GnuTLS, Avahi, libjpeg, libpng,
  # libusb and PAM.
  ./configure --disable-shared --enable-static --with-tls=gnutls --with-dnssd=avahi \
    --enable-libjpeg --enable-libpng --enable-libusb --enable-libpam >"$out/configure.log" 2>&1 ||
    { cat "$out/configure.log" >&2; exit 1; }
  make -C pappl -j "$jobs" libpappl.a >"$out/make.log" 2>&1 || { tail -40 "$out/make.log" >&2; exit 1; }
)
cp "$src/pappl/libpappl.a" "$out/lib/"
for header in "$src"/pappl/*.h; do
  case "$header" in *-private.h) ;; *) cp "$header" "$out/include/pappl/" ;; esac
done
sed -n 's/^LIBS[[:space:]]*=[[:space:]]*//p' "$src/Makedefs" >"$out/link-libraries.txt"
echo "$stamp" >"$out/stamp"
