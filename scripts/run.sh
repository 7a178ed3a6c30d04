#!/usr/bin/env bash
# Installs the dependencies, builds zvue and runs it. Arguments are passed to
# zvue (see README for what it does so far).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
build=${ZV_BUILD_DIR:-$top/build/release}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=OFF
cmake --build "$build" --target zvue
exec "$build/zvue" "$@"
