#!/usr/bin/env bash
# Runs the built program on the demo machine:
#   - the demo (demo/start.sh): an HTTPS download area, a platform root that
#     describes a Windows machine, a SoftHSM2 token;
#   - the fake issuance server, named by settings.ini in the program's working
#     folder, its authority trusted by the demo's stores, and a person
#     certificate of its orders' holder with its key in the personal store;
#   - the window. With no display (or VELKO_HEADLESS set to anything but
#     empty or 0) it renders on a virtual display, runs an analysis, saves a
#     screenshot of each tab into VELKO_SCREENSHOT_DIR (default
#     BUILD_DIR/screenshots), checks that none is blank and ends.
# Everything it started is stopped when it ends.
#
# Environment: BUILD_DIR (default build/), VELKO_RUN_DIR (the working folder,
# default BUILD_DIR/run), VELKO_HEADLESS, VELKO_SCREENSHOT_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
work=${VELKO_RUN_DIR:-$build/run}
program=$build/gui/VelkoInstaller
issuer=$build/tests/support/fake_issuance_server/velko_fake_issuance_server

say() { echo "[run] $*" >&2; }
die() {
  echo "[run] $*" >&2
  exit 1
}

# shellcheck source=scripts/demo-machine.sh
. "$root/scripts/demo-machine.sh"

for f in "$program" "$issuer"; do
  [ -x "$f" ] || die "$f is missing: build it first (bash scripts/run.sh)"
done
# VELKO_HEADLESS: empty or 0 opens the window on the display; anything else
# renders on a virtual one.
headless=
case ${VELKO_HEADLESS:-0} in
  '' | 0) ;;
  *) headless=1 ;;
esac
[ -n "${DISPLAY:-}" ] || headless=1

mkdir -p "$work"
work=$(cd "$work" && pwd)

xvfb_pid='' program_pid=''
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop "$program_pid"
  demo_machine_stop
  stop "$xvfb_pid"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

demo_machine_start "$work" "$build"

arguments=()
if [ "$(id -u)" -eq 0 ]; then
  # The web engine's sandbox cannot run as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
  arguments+=(--no-sandbox)
fi

if [ -z "$headless" ]; then
  say "opening the window; the issuance server knows these orders:"
  sed -n '/^Orders/,/^$/p' "$work/issuer.log" >&2
  say "the demo token's PIN is $VELKO_DEMO_TOKEN_PIN; $work/issuer/holder.p12 (pass phrase demo) can be imported"
  cd "$work"
  "$program" "${arguments[@]}" &
  program_pid=$!
  wait "$program_pid" || true
  program_pid=
  exit 0
fi

if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
say "starting a virtual display"
rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for -s "$work/display" "$xvfb_pid" "Xvfb"
export DISPLAY=":$(head -n1 "$work/display")"

shots=${VELKO_SCREENSHOT_DIR:-$build/screenshots}
mkdir -p "$shots"
rm -f "$shots"/*.png
say "running an analysis and saving screenshots into $shots"
cd "$work"
VELKO_SCREENSHOT_DIR=$shots timeout 170 "$program" "${arguments[@]}" >"$work/program.log" 2>&1 &
program_pid=$!
code=0
wait "$program_pid" || code=$?
program_pid=
if [ "$code" -ne 0 ]; then
  tail -n 30 "$work/program.log" >&2
  die "the program ended with code $code"
fi

# The documents must run against the real models without a warning.
if grep -E '^qrc:/[^ ]+:[0-9]+' "$work/program.log" >&2; then
  die "the window's documents wrote warnings (above)"
fi

count=0
for shot in "$shots"/*.png; do
  [ -f "$shot" ] || continue
  colours=$(convert "$shot" -format '%k' info:)
  [ "$colours" -gt 16 ] || die "$shot is blank ($colours colours)"
  count=$((count + 1))
done
[ "$count" -ge 3 ] || die "only $count screenshots in $shots"
say "$count screenshots in $shots"
