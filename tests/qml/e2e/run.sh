#!/usr/bin/env bash
# Runs the whole-window test program against the demo machine and the fake
# issuance server (scripts/demo-machine.sh), in a working folder of its own
# that also stands for the user's home, and stops them when it ends.
#
# usage: run.sh TEST_PROGRAM BUILD_DIR WORK_DIR [test program arguments...]
# Needs a display (the test registration runs it under xvfb-run).
set -euo pipefail
[ $# -ge 3 ] || {
  echo "usage: $0 TEST_PROGRAM BUILD_DIR WORK_DIR [arguments...]" >&2
  exit 2
}
program=$1
build=$(cd "$2" && pwd)
work=$3
shift 3
root=$(cd "$(dirname "$0")/../../.." && pwd)

say() { echo "[e2e] $*" >&2; }
die() {
  echo "[e2e] $*" >&2
  exit 1
}

# shellcheck source=scripts/demo-machine.sh
. "$root/scripts/demo-machine.sh"

program_pid=''
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop "$program_pid"
  demo_machine_stop
  if [ "$status" -ne 0 ]; then
    for log in "$work/issuer.log" "$work/demo.log"; do
      [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -rf "$work"
mkdir -p "$work/home" "$work/runtime"
work=$(cd "$work" && pwd)
chmod 700 "$work/runtime"
# Nothing the program writes for the user may land in the real home.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_RUNTIME_DIR=$work/runtime
# The demo machine has no card reader: its PC/SC client finds no service, even
# while a card test of the same run has a pcscd of its own with virtual cards.
export PCSCLITE_CSOCK_NAME=$work/runtime/no-pcscd.comm
unset XDG_CONFIG_DIRS XDG_DESKTOP_DIR

demo_machine_start "$work" "$build" --signers-log "$work/issuer/signers.log"
export VELKO_E2E_WORK=$work
# The token's module, as the demo's catalogue names it, for the cross-checks.
VELKO_E2E_TOKEN_MODULE=
for candidate in $(dpkg -L softhsm2 libsofthsm2 2>/dev/null | grep '/libsofthsm2\.so$' || true) \
  /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so; do
  [ -f "$candidate" ] && VELKO_E2E_TOKEN_MODULE=$candidate && break
done
[ -n "$VELKO_E2E_TOKEN_MODULE" ] || die "SoftHSM2's module is missing"
export VELKO_E2E_TOKEN_MODULE
if [ "$(id -u)" -eq 0 ]; then
  # The web engine's sandbox cannot run as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

cd "$work"
"$program" "$@" &
program_pid=$!
code=0
wait "$program_pid" || code=$?
program_pid=
exit "$code"
