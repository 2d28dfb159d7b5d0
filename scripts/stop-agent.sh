#!/usr/bin/env bash
# `make stop`: stops the agent started by `make run` (RUN_DIR as there),
# through the agent's own "stop".
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $build_dir == /* ]] || build_dir="$root/$build_dir"
run_dir=$(realpath -m "${RUN_DIR:-$root/run}")
export TOLVANE_CONFIG_DIR="$run_dir"
pid_file="$run_dir/tolvagent.pid"
agent="$run_dir/tolvagent.bin"
[[ -x $agent ]] || agent="$build_dir/bin/tolvagent.bin"
pid=$(cat "$pid_file" 2>/dev/null || true)
exe=$(readlink "/proc/${pid:-0}/exe" 2>/dev/null || true)
if [[ ! $pid =~ ^[0-9]+$ || $(basename "${exe% (deleted)}") != tolvagent.bin ]]; then
  echo "No agent runs from $run_dir."
  exit 0
fi
# The agent's "stop" returns once the agent has ended, and says so.
"$agent" stop
