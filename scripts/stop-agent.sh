#!/usr/bin/env bash
# `make stop`: stops the agent started by `make run` (RUN_DIR as there),
# through the agent's own "stop".
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $build_dir == /* ]] || build_dir="$root/$build_dir"
run_dir=$(realpath -m "${RUN_DIR:-$root/run}")
export TOLVANE_CONFIG_DIR="$run_dir"
lock="$run_dir/tolvagent.lock"
agent="$run_dir/tolvagent.bin"
[[ -x $agent ]] || agent="$build_dir/bin/tolvagent.bin"
# The agent holds its lock for as long as it runs; a free one (or none) means
# that no agent runs, whatever a pid file left by a killed one names.
held=0
if [[ -f $lock ]]; then
  flock -n -E 75 "$lock" true 2>/dev/null || [[ $? -ne 75 ]] || held=1
fi
if ((!held)); then
  echo "No agent runs from $run_dir."
  exit 0
fi
# The agent's "stop" returns once the agent has ended, and says so.
"$agent" stop
