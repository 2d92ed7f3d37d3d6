#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing. When
# another installation holds the package manager's lock, it waits for it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | grep -v '^\s*$')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  apt_get() {
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
  }
  # The lists' lock is not covered by the timeout on every apt version.
  for attempt in $(seq 1 60); do
    apt_get update -qq && break
    [ "$attempt" -lt 60 ] || exit 1
    echo "apt-get update failed (another installation running?); trying again in 10 s"
    sleep 10
  done
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
