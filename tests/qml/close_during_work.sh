#!/usr/bin/env bash
# Closing the window while the program works ends it within two seconds,
# starts no installer and leaves no partial download. The real program runs
# on the demo machine, its download area served by close_server.py; the test
# clicks through the window as a user would and then destroys the window from
# outside (xdotool windowclose), which is harder on the program than a close
# by the window manager. Needs a display (xvfb-run).
#
# usage: close_during_work.sh SCENARIO PROGRAM [XGEOMETRY_FAULT_MODULE]
#   analysis    the analysis waits for a chain directory that never answers
#   chain-walk  the analysis walks a chain directory of hundreds of files
#   adjustment  the adjustment downloads an installer whose body stalls
#   adjustment-signal  the same, but the program is asked to end (SIGTERM),
#               as the run command does when it is interrupted
#   adjustment-lost-geometry  the same as adjustment, with the fault module
#               preloaded: while the download stalls, the size queries of the
#               graphics driver fail with the leftover size of a crashing run,
#               as they do for frames begun just after the window is destroyed
#               from outside; the program draws on, then its window is closed
set -uo pipefail
scenario=$1
program=$2
fault_module=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
demo_pid= server_pid= program_pid=

cleanup() {
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2>/dev/null
    wait "$demo_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*"
  for log in program.log demo.log; do
    [ -f "$work/$log" ] && { echo "--- $log"; tail -n 20 "$work/$log"; }
  done
  exit 1
}

# wait_until SECONDS COMMAND...: polls every 0.1 s.
wait_until() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 10))); do
    "$@" && return 0
    [ -z "$program_pid" ] || kill -0 "$program_pid" 2>/dev/null || fail "the program ended early"
    sleep 0.1
  done
  return 1
}
requested() { grep -q -- "$1" "$work/requests.log" 2>/dev/null; }
requested_count() { [ "$(grep -c -- "$1" "$work/requests.log" 2>/dev/null)" -ge "$2" ]; }
# downloads_of NAME: a file of that name, partial or whole, in a download
# folder (the temporary one or the cache).
downloads_of() { [ -n "$(find "$work/demo/tmp" "$work/cache" -type f -name "*$1*" 2>/dev/null)" ]; }
# click X Y: a click at that point of the window.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

chain_files=0
server_args=()
case $scenario in
  analysis) server_args=(--hang /cadeias/) ;;
  chain-walk) chain_files=400 ;;
  adjustment | adjustment-signal | adjustment-lost-geometry) server_args=(--stall /instaladores/driver-token-demo) ;;
  *) fail "unknown scenario" ;;
esac

BUILD_DIR=$(dirname "$(dirname "$program")") "$repo/demo/start.sh" "$work/demo" --chain-files "$chain_files" \
  >"$work/demo.log" 2>&1 &
demo_pid=$!
for _ in $(seq 1 1200); do
  [ -e "$work/demo/ready" ] && break
  kill -0 "$demo_pid" 2>/dev/null || fail "the demo did not start"
  sleep 0.1
done
[ -e "$work/demo/ready" ] || fail "the demo did not start in time"
# shellcheck disable=SC1091
. "$work/demo/env.sh"

python3 "$here/close_server.py" --area "$work/demo/area" --cert "$work/demo/pki/servidor-cadeia.pem" \
  --key "$work/demo/pki/servidor.key.pem" --port-file "$work/port" --log "$work/requests.log" \
  "${server_args[@]}" 2>"$work/server.log" &
server_pid=$!
wait_until 10 test -s "$work/port" || fail "the download area did not start"
export VELKO_DOWNLOAD_BASE_URL=https://127.0.0.1:$(cat "$work/port")
export XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data QTWEBENGINE_DISABLE_SANDBOX=1
mkdir -p "$work/run"

preload=()
if [ "$scenario" = adjustment-lost-geometry ]; then
  [ -f "$fault_module" ] || fail "no fault module"
  preload=(env LD_PRELOAD="$fault_module" VELKO_XGEOMETRY_GONE="$work/window-gone"
    VELKO_XGEOMETRY_LOG="$work/geometry.log" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
fi
(cd "$work/run" && exec "${preload[@]}" "$program" --no-sandbox) >"$work/program.log" 2>&1 &
program_pid=$!
find_window() { window=$(xdotool search --name '^VelkoInstaller$' 2>/dev/null | head -n1) && [ -n "$window" ]; }
wait_until 60 find_window || fail "no window"
# "Realizar Análise", again until the analysis asks for the chain directory:
# the first tab comes in after the first frame, and a click before it is lost
# (one while the analysis starts is ignored).
started=
for _ in $(seq 1 20); do
  click 730 564
  if wait_until 3 requested /cadeias/; then
    started=1
    break
  fi
done
[ -n "$started" ] || fail "the analysis did not start"
case $scenario in
  analysis)
    sleep 0.5
    ;;
  chain-walk)
    wait_until 60 requested_count /cadeias/extra/ 10 || fail "the analysis did not walk the chains"
    ;;
  adjustment*)
    wait_until 60 grep -q manual.jsp "$work/demo/logs/servidores.log" || fail "the analysis did not end"
    sleep 2
    [ -n "${VELKO_CLOSE_SHOTS:-}" ] && import -window root "$VELKO_CLOSE_SHOTS/analysis.png"
    click 730 564  # "Avançar"
    sleep 1
    click 48 495   # "Li e Concordo."
    sleep 0.5
    click 730 564  # "Realizar Ajustes": the chains go in, then the driver downloads
    wait_until 60 requested /instaladores/driver-token-demo || fail "the adjustment did not start the download"
    wait_until 10 downloads_of driver-token-demo || fail "no partial download to be cleaned up"
    if [ "$scenario" = adjustment-lost-geometry ]; then
      touch "$work/window-gone"
      wait_until 10 test -s "$work/geometry.log" || fail "no frame met a failed size query"
      # The frames go on with the progress bar's animation; each must survive.
      wait_until 1 false
    fi
    ;;
esac

[ -n "${VELKO_CLOSE_SHOTS:-}" ] && import -window root "$VELKO_CLOSE_SHOTS/before-close.png"
if [ "$scenario" = adjustment-signal ]; then
  kill -TERM "$program_pid"
else
  xdotool windowclose "$window"
fi
closed=$(date +%s%N)
while kill -0 "$program_pid" 2>/dev/null; do
  [ $(($(date +%s%N) - closed)) -lt 2000000000 ] || fail "still running 2 s after the window was closed"
  sleep 0.05
done
wait "$program_pid"
code=$?
program_pid=
echo "ended $(( ($(date +%s%N) - closed) / 1000000 )) ms after the window was closed, with code $code"
[ "$code" -eq 0 ] || fail "ended with code $code"
if [ -n "$(ls -A "$work/demo/instalacoes" 2>/dev/null)" ]; then
  ls -l "$work/demo/instalacoes"
  fail "an installer was started"
fi
! downloads_of driver-token-demo || fail "a partial download was left behind"
