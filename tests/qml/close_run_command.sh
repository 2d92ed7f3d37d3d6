#!/usr/bin/env bash
# The run command with a display ends with its window: once the window is
# destroyed from outside (xdotool windowclose), the program, the fake issuance
# server and the demo machine all end. Needs a display (xvfb-run).
#
# usage: close_run_command.sh BUILD_DIR
set -uo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
run_pid=

cleanup() {
  if [ -n "$run_pid" ]; then
    kill "$run_pid" 2>/dev/null
    wait "$run_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$work/run.log" ] && tail -n 20 "$work/run.log"
  exit 1
}

BUILD_DIR=$build VELKO_RUN_DIR=$work/run QTWEBENGINE_DISABLE_SANDBOX=1 \
  bash "$repo/scripts/run-demo.sh" >"$work/run.log" 2>&1 &
run_pid=$!

window=
for _ in $(seq 1 1200); do
  window=$(xdotool search --name '^VelkoInstaller$' 2>/dev/null | head -n1)
  [ -n "$window" ] && break
  kill -0 "$run_pid" 2>/dev/null || fail "the run command ended before its window showed"
  sleep 0.1
done
[ -n "$window" ] || fail "no window"
sleep 2
demo_pid=$(cat "$work/run/demo/demo.pid" 2>/dev/null)
[ -n "$demo_pid" ] || fail "no demo running"

xdotool windowclose "$window"
for _ in $(seq 1 150); do
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$run_pid" 2>/dev/null && fail "the run command still runs 15 s after its window was closed"
wait "$run_pid"
code=$?
run_pid=
[ "$code" -eq 0 ] || fail "the run command ended with code $code"
kill -0 "$demo_pid" 2>/dev/null && fail "the demo machine still runs"
echo "the run command ended with its window"
