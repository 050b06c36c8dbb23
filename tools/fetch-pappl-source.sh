#!/bin/sh
# Brings the source of the PAPPL that the printer application is built on:
# Debian 12's source package of PAPPL 1.3.1, whose upstream tarball apt
# checks against the archive's signed index, and which this script checks
# once more against the digest it knows. It uses apt lists of its own, so
# the machine's apt sources stay as they are.
#
#   tools/fetch-pappl-source.sh [DIRECTORY]    (default: deps/ in the checkout)
set -eu
cd "$(dirname "$0")/.."
. printer_app/pappl/version.sh

dir="${1:-deps}"
mkdir -p "$dir"
tarball="$dir/$PAPPL_TARBALL"
if [ -f "$tarball" ] && echo "$PAPPL_SHA256  $tarball" | sha256sum -c --status; then
  exit 0
fi
rm -f "$tarball"

work=$(mktemp -d /tmp/veltra-pappl-source-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/download"
# The archive is the one this machine installs its packages from (its
# lists are read anew once if they are not there yet).
find_archive() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' | \
    awk -v suite="$PAPPL_SUITE" '$2 == suite && $3 == "main" { print $1; exit }'
}
archive=$(find_archive)
if [ -z "$archive" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  archive=$(find_archive)
fi
[ -n "$archive" ] || { echo "fetch-pappl-source: no apt source for Debian $PAPPL_SUITE main" >&2; exit 1; }
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $PAPPL_SUITE main" \
  >"$work/sources.list"
apt_private="-o Dir::Etc::SourceList=$work/sources.list -o Dir::Etc::SourceParts=/nonexistent \
  -o Dir::State::Lists=$work/lists -o Dir::Cache=$work/cache"
# apt's download user cannot read a private directory of root's.
[ "$(id -u)" -ne 0 ] || apt_private="$apt_private -o APT::Sandbox::User=root"
# shellcheck disable=SC2086
apt-get $apt_private update -qq
# Only the upstream tarball is wanted: the build applies its own patches.
# shellcheck disable=SC2086
uri=$(apt-get $apt_private source --print-uris "pappl=$PAPPL_DEBIAN_VERSION" | \
  sed -n "s/^'\([^']*$PAPPL_TARBALL\)'.*/\1/p")
[ -n "$uri" ] || { echo "fetch-pappl-source: Debian's archive has no $PAPPL_TARBALL" >&2; exit 1; }
curl -fsS -o "$work/download/$PAPPL_TARBALL" "$uri"
if ! echo "$PAPPL_SHA256  $work/download/$PAPPL_TARBALL" | sha256sum -c --status; then
  echo "fetch-pappl-source: $PAPPL_TARBALL from $uri does not have the expected digest" >&2
  exit 1
fi
mv "$work/download/$PAPPL_TARBALL" "$tarball"
echo "PAPPL source: $tarball"
