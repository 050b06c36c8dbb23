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
# On a developer's machine what the check would destroy is left alone; CI's
# machine is new, so there it means that an earlier step left it behind.
not_here() {
  [ "${CI:-}" = true ] && fail "$*"
  echo "package: skipped - $*"
  exit 0
}

status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
if [ -n "$status" ] && [ "$status" != "not-installed" ]; then
  not_here "$package is $status on this machine; the check would replace it"
fi

# The purge removes what the printer application's system service keeps,
# so no other root server of it may keep anything there.
for kept in /var/lib/veltra-printer-app.state /var/spool/veltra-printer-app /run/veltra-printer-app.sock; do
  [ ! -e "$kept" ] || not_here "$kept exists on this machine; the purge would remove it"
done

work=$(mktemp -d /tmp/veltra-package-XXXXXX)
installed=no
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    $as_root kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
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

# lintian reads the changelog but does not compare its version.
version=$(dpkg-deb -f "$deb" Version)
logged=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[ "$version" = "$logged" ] ||
  fail "the package is version $version, packaging/changelog's last entry $logged: add an entry"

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
# this package alone (not what it only recommends: avahi-daemon), and the
# purge takes away all it added.
others=$(apt-get install -s --no-install-recommends "$deb" 2>/dev/null | sed -n 's/^Inst \([^ ]*\).*/\1/p' | grep -vx "$package" || true)
[ -z "$others" ] || fail "installing would also bring in: $(echo $others)"

before=$(snapshot)
installed=yes
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends "$deb" > "$work/apt.txt" 2>&1 ||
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

# --- The printer application, where the build has it -----------------------
app=/usr/bin/veltra-printer-app
unit=veltra-printer-app.service
state=/var/lib/veltra-printer-app.state
socket=/run/veltra-printer-app.sock
if echo "$files" | grep -qx "$app"; then
  unit_file=$(echo "$files" | grep "/systemd/system/$unit$") || fail "$app is packaged without $unit"
  [ -L "/etc/systemd/system/multi-user.target.wants/$unit" ] || fail "$unit is not enabled"
  ok "$unit is enabled"
  if [ -d /run/systemd/system ]; then
    systemctl is-active --quiet "$unit" || fail "$unit is not running"
    ok "$unit is running"
  else
    # No systemd here (a container, CI): run what the service runs, on its
    # local socket only.
    exec_start=$(sed -n 's/^ExecStart=//p' "$unit_file")
    $as_root sh -c "exec $exec_start -o private-server=true" > "$work/server.log" 2>&1 &
    server_pid=$!
    tries=0
    until [ -S "$socket" ]; do
      tries=$((tries + 1))
      [ "$tries" -le 100 ] && [ -d "/proc/$server_pid" ] ||
        { cat "$work/server.log" >&2; fail "the service's server did not start: $exec_start"; }
      sleep 0.1
    done
    ok "the service's command runs a server on $socket"
  fi
  # A printer added to the service must be kept where the purge removes it.
  driver=$($as_root timeout 30 "$app" drivers | sed -n '1s/ .*//p')
  [ -n "$driver" ] || fail "$app drivers lists no driver"
  $as_root timeout 30 "$app" add -d package-check -m "$driver" -v "file://$work" ||
    fail "$app add -d package-check -m $driver"
  # Stopped as systemd stops it (SIGTERM), a PAPPL server saves its printers.
  if [ -n "$server_pid" ]; then
    $as_root kill -TERM "$server_pid"
    wait "$server_pid" || fail "the server ended with status $? on SIGTERM"
    server_pid=""
  else
    $as_root systemctl stop "$unit"
  fi
  [ -f "$state" ] || fail "the service keeps its printers elsewhere than $state, which the purge removes"
  ok "the service keeps its printers in $state"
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
[ ! -e "$socket" ] || fail "the purge left $socket"
ok "apt-get purge left nothing behind"
