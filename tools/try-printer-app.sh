#!/bin/sh
# See the printer application work on this machine: builds it, starts its
# server on loopback with a printer whose device is a directory (file:),
# prints the sample label through IPP, and says where the printer's bytes,
# their picture and the web page are. The server keeps running for the web
# page; the last lines say how to stop it.
#
#   tools/try-printer-app.sh [DOCUMENT]        (PORT=8631 by default)
#
# BUILD=DIR runs the programs already built in DIR, and keeps the try in
# DIR/try-printer-app, instead of setting up and building build/.
set -eu
cd "$(dirname "$0")/.."
if [ -n "${BUILD:-}" ]; then
  build=$(cd "$BUILD" && pwd)
else
  ./tools/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target veltra-printer-app veltra-preview
  build=$PWD/build
fi

document=${1:-samples/shipping-label.pdf}
port=${PORT:-8631}
app=$build/printer_app/veltra-printer-app
try=$build/try-printer-app
mkdir -p "$try/out"
# The server's local socket, state and spool live here, not in the system's
# places, so this try leaves the machine as it was. (The socket of a server
# that is not root's lies in its TMPDIR, named with the user's id.)
export SNAP_COMMON="$try" TMPDIR="$try"
socket=$try/veltra-printer-app.sock
[ "$(id -u)" -eq 0 ] || socket=$try/veltra-printer-app$(id -u).sock

# (A sub-command that finds no server starts one of its own: ask only a
# server known to run.)
if [ -f "$try/server.pid" ] && kill -0 "$(cat "$try/server.pid")" 2>/dev/null; then
  echo "A server from an earlier try is still running; using it."
else
  "$app" server -o server-port="$port" -o log-file="$try/server.log" -o log-level=info </dev/null \
    >"$try/server.out" 2>&1 &
  echo $! >"$try/server.pid"
  tries=0
  until [ -S "$socket" ] && curl -sf -o /dev/null "http://localhost:$port/"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 50 ] || ! kill -0 "$(cat "$try/server.pid")" 2>/dev/null; then
      echo "The server did not start:" >&2
      cat "$try/server.out" >&2
      exit 1
    fi
    sleep 0.2
  done
fi

if ! "$app" printers </dev/null | grep -qx label; then
  "$app" add -d label -m veltra_203dpi -v "file://$try/out" </dev/null
fi

name=$(basename "$document")
echo "Printing $document through IPP ..."
# Print-Job with the document's name as the job's, which names the file the
# file: device writes; then wait for the job to end.
cat >"$try/print.test" <<TEST
{
	NAME "Print the document"
	OPERATION Print-Job
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri \$uri
	ATTR name requesting-user-name \$user
	ATTR name job-name "$name"
	ATTR mimeMediaType document-format \$filetype
	FILE \$filename
	STATUS successful-ok
	EXPECT job-id OF-TYPE integer WITH-VALUE >0
}
{
	NAME "Wait for the job to end"
	OPERATION Get-Job-Attributes
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri \$uri
	ATTR integer job-id \$job-id
	ATTR name requesting-user-name \$user
	STATUS successful-ok
	EXPECT job-state WITH-VALUE 9 REPEAT-NO-MATCH REPEAT-LIMIT 100
}
TEST
ipptool -tf "$document" "ipp://localhost:$port/ipp/print/label" "$try/print.test"

stream="$try/out/$name.prn"
"$build/tools/veltra-preview" -q -o "$try/page" "$stream"

cat <<INFO

The printer's bytes:    $stream
What it would print:    $try/page-1.png
The web page:           http://localhost:$port/label/last-page  (settings: http://localhost:$port/label/printing)
The server's log:       $try/server.log

Its sub-commands reach this server, not the system's, with its local socket:
  export SNAP_COMMON=$try TMPDIR=$try
  $app printers
Stop the server with:   kill $(cat "$try/server.pid")
INFO
