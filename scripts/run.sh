#!/usr/bin/env bash
# The README's run command: installs what is missing, builds the program and
# the demo's helpers, and opens the window on the demo machine (see
# scripts/run-demo.sh). Without a display it renders on a virtual one, saves
# screenshots under build/screenshots/ and ends. Extra arguments go to cmake's
# configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build" -j"$(nproc)" --target VelkoInstaller velko_demo_seed velko_fake_issuance_server
BUILD_DIR=$build exec "$root/scripts/run-demo.sh"
