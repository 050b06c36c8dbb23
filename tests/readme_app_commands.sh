#!/bin/sh
# The printer application's commands as README.md shows them, run as a
# newcomer runs them: the try script, then a server started by hand with a
# printer on a file: device, a default printer, documents submitted, the
# options and jobs asked for, and the server shut down. The commands are
# read from the README's shell blocks, so a command that drifts from what
# works fails here. Everything runs against a state of its own (the server's
# local socket, state and spool in a temporary directory) on free loopback
# ports in place of the README's 8631, and a private directory in place of
# /var/tmp/label-jobs; nothing of the system's is touched.
#
#   tests/readme_app_commands.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)

work=$(mktemp -d /tmp/veltra-readme-XXXXXX)
chmod 755 "$work"  # a root server's PDF renderer runs as nobody, in a directory in here
started=""
# Whether a process has ended: gone, or a zombie no one has reaped yet.
ended() {
  ! kill -0 "$1" 2>/dev/null || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null
}
# The servers this run started are stopped, and have ended (a sanitizer
# build's reads the run's files as it ends), before their files go.
clean_up() {
  for pid in $started; do
    kill "$pid" 2>/dev/null || continue
    tries=0
    while ! ended "$pid" && [ "$tries" -lt 100 ]; do
      tries=$((tries + 1))
      sleep 0.1
    done
  done
  rm -rf "$work"
}
trap clean_up EXIT

# A sanitizer build's application has PAPPL's own leaks to ignore, beside
# those the run names, as the application's other tests give it.
given=$(printf '%s\n' "${LSAN_OPTIONS:-}" | sed -nE 's/(^|.*:)suppressions=([^:]*).*/\2/p')
{ [ -z "$given" ] || cat "$given"; echo; cat "$source_dir/printer_app/tests/pappl_leaks.txt"; } >"$work/leaks.txt"
others=$(printf '%s' "${LSAN_OPTIONS:-}" | sed -E 's/(^|:)suppressions=[^:]*//; s/^://')
LSAN_OPTIONS="${others:+$others:}suppressions=$work/leaks.txt"
export LSAN_OPTIONS

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The shell blocks of the section on the printer application.
awk '/^## The printer application/ { in_section = 1; next }
     /^## / { in_section = 0 }
     in_section && /^```sh$/ { in_block = 1; next }
     in_block && /^```$/ { in_block = 0 }
     in_block { print }' "$source_dir/README.md" >"$work/commands"

# A port on loopback that nothing answers on (curl: "could not connect"),
# below the kernel's range for outgoing connections, where no connection
# can hold it when the server binds it.
free_port() {
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    candidate=$((10000 + $(od -An -N2 -tu2 /dev/urandom) % 22000))
    status=0
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$candidate/" || status=$?
    if [ "$status" -eq 7 ]; then
      echo "$candidate"
      return
    fi
  done
  fail "no free port on loopback"
}
port_for_try=$(free_port)
port=$(free_port)
[ "$port" != "$port_for_try" ] || port=$(free_port)

# The one command of those blocks that begins with $1 (and holds $2, when
# given), without its comment, with this run's port and job directory;
# fails when the README has none or several.
readme_command() {
  found=$(awk -v prefix="$1" -v part="${2:-}" 'index($0, prefix) == 1 && (part == "" || index($0, part) > 0)' "$work/commands")
  [ -n "$found" ] || fail "README.md shows no command that begins with '$1'${2:+ and holds '$2'}"
  [ "$(printf '%s\n' "$found" | wc -l)" -eq 1 ] || fail "README.md shows several commands that begin with '$1'"
  printf '%s\n' "$found" | sed -e 's/[[:space:]][[:space:]]*#.*$//' -e "s/8631/$port/g" \
    -e "s|/var/tmp/label-jobs|$work/label-jobs|g"
}

# Runs the README's command that readme_command finds.
run_readme() {
  command=$(readme_command "$@")
  run "$command"
}

# Runs a command in $work, bounded in time; fails unless it succeeds.
run() {
  echo "\$ $1"
  (cd "$work" && timeout 60 sh -c "$1") >"$work/output" 2>&1 || {
    cat "$work/output" >&2
    fail "$1"
  }
  cat "$work/output"
}

# Waits up to 20 s for a command to succeed.
wait_until() {
  tries=0
  until eval "$1" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "waited in vain for: $1"
    sleep 0.2
  done
}

# --- The try script, and what it says to do next -----------------------------
# It runs the programs of this build (BUILD, a tree of links to them) with its
# try directory in $work.
mkdir -p "$work/build"
ln -s "$build_dir/printer_app" "$build_dir/tools" "$work/build/"
try=$(readme_command "./tools/try-printer-app.sh")
echo "\$ $try"
(cd "$source_dir" && BUILD="$work/build" PORT=$port_for_try timeout 90 sh -c "$try") >"$work/try.out" 2>&1 || {
  cat "$work/try.out" >&2
  fail "$try"
}
cat "$work/try.out"
try_pid=$(cat "$work/build/try-printer-app/server.pid")
started="$started $try_pid"
stream=$(sed -n 's/^The printer.s bytes: *//p' "$work/try.out")
picture=$(sed -n 's/^What it would print: *//p' "$work/try.out")
[ -s "$stream" ] || fail "the try script names no printed stream: '$stream'"
[ -s "$picture" ] || fail "the try script names no picture of the page: '$picture'"
"$build_dir/tools/veltra-preview" -q -o "$work/try-check" "$stream" || fail "the try's stream is not one the printer takes"
# "Its sub-commands reach this server ... with its local socket:" and the two
# lines under it; then "Stop the server with: kill PID".
reach=$(sed -n '/^Its sub-commands reach this server/{n;p;n;p}' "$work/try.out" | sed 's/^ *//')
run "$(printf '%s\n' "$reach" | paste -sd ';')"
grep -qx label "$work/output" || fail "the try's printer is not listed"
stop=$(sed -n 's/^Stop the server with: *//p' "$work/try.out")
run "$stop"
wait_until "ended $try_pid"

# --- A server started by hand, with a printer on a file: device ---------------
# (The local socket of a server that is not root's lies in its TMPDIR.)
export SNAP_COMMON="$work/state" TMPDIR="$work/state" HOME="$work/home"
mkdir -p "$SNAP_COMMON" "$HOME" "$work/label-jobs"
export PATH="$build_dir/printer_app:$PATH"
# Starts a server command in the background, as a reader does with "&";
# its process id in $server_pid.
start_server() {
  echo "\$ $1 &"
  (cd "$work" && exec sh -c "exec $1") >"$work/server.out" 2>&1 </dev/null &
  server_pid=$!
  started="$started $server_pid"
}

start_server "$(readme_command "veltra-printer-app server -o server-port=8631")"
wait_until "curl -sf --max-time 5 -o /dev/null http://localhost:$port/"

run_readme "veltra-printer-app devices"
run_readme "veltra-printer-app add -d label" " -v file:"
run_readme "veltra-printer-app default -d label"
run "veltra-printer-app default"
[ "$(cat "$work/output")" = label ] || fail "the default printer is not label"

# The documents the README prints.
cp "$source_dir/samples/shipping-label.pdf" "$work/receipt.pdf"
cp "$source_dir/samples/shipping-label.pdf" "$work/label.pdf"
run_readme "veltra-printer-app submit -d label -o media=" "om_80x297mm_80x297mm"
run_readme "ipptool -tf label.pdf"
run_readme "echo > page && veltra-printer-app submit -d label -o document-format=application/vnd.veltra-test-page"
run_readme "veltra-printer-app options -d label"
grep -q -- "-o media=na_index-4x6_4x6in" "$work/output" || fail "options lists no 4x6 in label"
grep -q -- "-o veltra-cut=after-pages (default)" "$work/output" || fail "options lists not the printer's own options"
grep -q -- "-o veltra-feed-blank-rows=true" "$work/output" || fail "options lists no values of a true-or-false option"
grep -q -- "4.25x100in" "$work/output" || fail "options shows the longest roll other than 4.25 x 100 in"
jobs=$(readme_command "veltra-printer-app jobs -d label")
wait_until "timeout 10 $jobs | grep -c completed | grep -qx 3"
run "$jobs"
# A file per job, each a stream the printer takes.
[ "$(ls "$work/label-jobs" | wc -l)" -eq 3 ] || fail "not one file per job in $work/label-jobs: $(ls "$work/label-jobs")"
for stream in "$work/label-jobs"/*; do
  "$build_dir/tools/veltra-preview" -q -o "$work/check" "$stream" || fail "$stream is not a stream the printer takes"
done
run_readme "veltra-printer-app shutdown"
wait_until "ended $server_pid"

# --- The other servers: plain, and with the PDF renderer's options -----------
# Each on the first free port from 8000 up, stopped again through its socket.
awk 'index($0, "veltra-printer-app server") == 1 && index($0, "server-port=") == 0' "$work/commands" |
  sed 's/[[:space:]][[:space:]]*#.*$//' >"$work/servers"
grep -q "pdf-" "$work/servers" || fail "README.md shows no server with the PDF renderer's options"
while read -r command; do
  start_server "$command"
  # (A sub-command that finds no server starts one: ask only once the socket is there.)
  wait_until "ls $SNAP_COMMON/veltra-printer-app*.sock && timeout 10 veltra-printer-app printers"
  run "veltra-printer-app shutdown"
  wait_until "ended $server_pid"
done <"$work/servers"

echo "Every command of the README's printer application section worked as written."
