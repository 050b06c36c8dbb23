#!/bin/sh
# The Debian package as an administrator gets it: built from the build
# directory with `cpack -G DEB`, checked by lintian, installed with apt,
# looked at where CUPS will look for it, used for one real job, and purged
# again. The machine is left as it was found: the package must not be
# installed beforehand, installing it may pull in nothing else, and after the
# purge no file of it, of its service or of what the service kept remains.
#
#   tests/package_check.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
package=rastertoveltra

as_root=""
[ "$(id -u)" -eq 0 ] || as_root="sudo"

fail() {
  echo "package: FAIL - $*" >&2
  exit 1
}
ok() { echo "package: ok - $*"; }

status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
if [ -n "$status" ] && [ "$status" != "not-installed" ]; then
  echo "package: skipped - $package is $status on this machine; the check would replace it"
  exit 0
fi

work=$(mktemp -d /tmp/veltra-package-XXXXXX)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive $as_root apt-get purge -y -qq "$package" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Everything the package or its service could leave behind, by name.
# dpkg's and apt's own records and caches change with any installation.
snapshot() {
  find /etc /var/lib /var/spool /lib/systemd /usr/lib/systemd /usr/bin /usr/lib/cups \
       /usr/share/ppd /usr/share/doc /usr/share/man -xdev \
       \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/spool/cups \
          -o -path /var/lib/cups -o -path /etc/cups \) -prune -o -print 2>/dev/null | sort
}

# --- Build and lint ---------------------------------------------------------
deb=$(cd "$build" && cpack -G DEB | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
[ -f "$deb" ] || fail "cpack made no package"
# A copy that lintian's user and apt's _apt user can read.
chmod 0755 "$work"
install -m 0644 "$deb" "$work/"
deb="$work/$(basename "$deb")"

# lintian warns against running as root: run it as nobody there.
lint_user=""
[ "$(id -u)" -eq 0 ] && lint_user="runuser -u nobody --"
if ! $lint_user lintian --fail-on error,warning "$deb" > "$work/lintian.txt" 2>&1; then
  cat "$work/lintian.txt" >&2
  fail "lintian reports errors or warnings on $(basename "$deb")"
fi
ok "lintian: no error, no warning on $(basename "$deb")"

# --- Install ----------------------------------------------------------------
# Its dependencies are already here (tools/install-deps.sh), so apt installs
# this package alone, and the purge takes away all it added.
others=$(apt-get install -s "$deb" 2>/dev/null | sed -n 's/^Inst \([^ ]*\).*/\1/p' | grep -vx "$package" || true)
[ -z "$others" ] || fail "installing would also bring in: $(echo $others)"

before=$(snapshot)
installed=yes
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq "$deb" > "$work/apt.txt" 2>&1 ||
  { cat "$work/apt.txt" >&2; fail "apt-get install $deb"; }
ok "installed with apt-get install $(basename "$deb")"

# --- What landed where ------------------------------------------------------
files=$(dpkg-query -L "$package")
filter=$(echo "$files" | grep '/cups/filter/rastertoveltra$') || fail "no filter in the package"
ppd=$(echo "$files" | grep '^/usr/share/ppd/.*\.ppd$') || fail "no PPD below /usr/share/ppd"
# CUPS runs a filter only if root owns it and nobody else may write it.
[ "$(stat -c '%U:%G %a' "$filter")" = "root:root 755" ] ||
  fail "$filter is $(stat -c '%U:%G %a' "$filter"), not root:root 755"
ok "$filter is root:root 755"
[ -f "$ppd" ] || fail "$ppd is in the file list but not on disk"
# With the filter in place, the PPD passes CUPS's checks including the filter's.
cupstestppd -q "$ppd" || { cupstestppd "$ppd" >&2; fail "cupstestppd $ppd"; }
ok "$ppd passes cupstestppd with the installed filter"
# The system's scheduler lists it, where one is running (CI has none).
if lpstat -r 2>/dev/null | grep -q "is running"; then
  lpinfo -m | grep -q "${ppd#/usr/share/ppd/}" || fail "lpinfo -m does not list $ppd"
  ok "lpinfo -m lists ${ppd#/usr/share/ppd/}"
fi

# One real job through the installed chain: PDF -> CUPS raster -> filter.
/usr/sbin/cupsfilter -p "$ppd" -m printer/veltra -e samples/shipping-label.pdf \
  > "$work/label.prn" 2> "$work/cupsfilter.log" || { cat "$work/cupsfilter.log" >&2; fail "cupsfilter"; }
/usr/bin/veltra-preview -q "$work/label.prn" || fail "the installed filter's stream does not check clean"
ok "the sample label prints through the installed filter and checks clean"

unit=veltra-printer-app.service
if echo "$files" | grep -q "/systemd/system/$unit$"; then
  [ -L "/etc/systemd/system/multi-user.target.wants/$unit" ] || fail "$unit is not enabled"
  ok "$unit is enabled"
  if [ -d /run/systemd/system ]; then
    systemctl is-active --quiet "$unit" || fail "$unit is not running"
    ok "$unit is running"
  fi
fi

# --- Purge ------------------------------------------------------------------
DEBIAN_FRONTEND=noninteractive $as_root apt-get purge -y -qq "$package" > "$work/apt.txt" 2>&1 ||
  { cat "$work/apt.txt" >&2; fail "apt-get purge $package"; }
installed=no
status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "not-installed" ] || fail "$package is $status after the purge"
after=$(snapshot)
if [ "$before" != "$after" ]; then
  echo "$before" > "$work/before.txt"
  echo "$after" > "$work/after.txt"
  diff "$work/before.txt" "$work/after.txt" >&2 || true
  fail "the purge left the machine changed"
fi
ok "apt-get purge left nothing behind"
