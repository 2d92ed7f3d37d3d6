# shellcheck shell=bash
# Sourced (not run) by the scripts that need the demo machine and the fake
# issuance server up together: scripts/run-demo.sh and the test that drives the
# whole window. The sourcing script defines say and die, and stops what was
# started with demo_machine_stop (from its EXIT trap).
#
#   demo_machine_start WORK BUILD [ISSUER ARGUMENTS...]
#     starts the demo (demo/start.sh) in WORK/demo and the fake issuance server
#     (its files in WORK/issuer, the extra arguments passed on), exports the
#     demo's environment (WORK/demo/env.sh), writes WORK/settings.ini naming
#     the server, trusts the server's authority in the demo's stores and puts
#     its orders' holder's certificate, with its key, in the personal store
#     (WORK/issuer/holder.p12, pass phrase "demo").
#   demo_machine_stop
#   stop PID                      TERM, then KILL after ten seconds
#   wait_for TEST FILE PID WHAT   waits up to two minutes, while PID lives, for
#                                 FILE to pass TEST (-e: exists, -s: not empty)

demo_pid='' issuer_pid='' demo_work=''

stop() { # pid
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

wait_for() {
  for _ in $(seq 1 1200); do
    test "$1" "$2" && return 0
    kill -0 "$3" 2>/dev/null || die "$4 ended while starting (see its log in $demo_work)"
    sleep 0.1
  done
  die "$4 did not start within two minutes (see its log in $demo_work)"
}

demo_machine_start() { # work build [issuer arguments...]
  demo_work=$1
  local build=$2
  shift 2
  local root issuer
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  issuer=$build/tests/support/fake_issuance_server/velko_fake_issuance_server
  [ -x "$issuer" ] || die "$issuer is missing: build it first"

  rm -rf "$demo_work/issuer"
  mkdir -p "$demo_work/issuer"

  say "starting the demo machine in $demo_work/demo"
  BUILD_DIR=$build "$root/demo/start.sh" "$demo_work/demo" >"$demo_work/demo.log" 2>&1 &
  demo_pid=$!
  wait_for -e "$demo_work/demo/ready" "$demo_pid" "the demo"
  # shellcheck disable=SC1091
  . "$demo_work/demo/env.sh"

  say "starting the fake issuance server"
  "$issuer" --ca-out "$demo_work/issuer/authority.pem" --holder-out "$demo_work/issuer/holder.p12" \
    --holder-pass demo --ready "$demo_work/issuer/url" "$@" >"$demo_work/issuer.log" 2>&1 &
  issuer_pid=$!
  wait_for -s "$demo_work/issuer/url" "$issuer_pid" "the fake issuance server"
  printf '[IssuerServer]\nurl=%s\n' "$(head -n1 "$demo_work/issuer/url")" >"$demo_work/settings.ini"

  # The authority file holds the root, then the intermediate.
  awk -v dir="$demo_work/issuer" '/-----BEGIN CERTIFICATE-----/ { n++ } n { print > (dir "/authority-" n ".pem") }' \
    "$demo_work/issuer/authority.pem"
  "$VELKO_DEMO_SEED" add ROOT "$demo_work/issuer/authority-1.pem"
  "$VELKO_DEMO_SEED" add CA "$demo_work/issuer/authority-2.pem"
  "$VELKO_DEMO_SEED" import-pfx "$demo_work/issuer/holder.p12" demo
}

demo_machine_stop() {
  stop "$issuer_pid"
  issuer_pid=
  stop "$demo_pid"
  demo_pid=
}
