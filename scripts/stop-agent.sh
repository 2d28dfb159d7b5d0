#!/usr/bin/env bash
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
export TOLVANE_CONFIG_DIR="$root/run"
exec "$root/$build_dir/bin/tolvagent.bin" stop
