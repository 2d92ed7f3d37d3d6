#!/usr/bin/env bash
# The README's build-and-run command: installs what is missing and builds
# everything. The window comes with the desktop screens; until then this builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$@"
