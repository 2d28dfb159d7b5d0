#!/usr/bin/env bash
# Stops the agent started by `make run`, through the agent's own "stop".
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
export TOLVANE_CONFIG_DIR="$root/run"
pid_file="$TOLVANE_CONFIG_DIR/tolvagent.pid"
"$root/$build_dir/bin/tolvagent.bin" stop
# The daemon removes its pid file at the end of its shutdown.
for _ in $(seq 1 100); do
  [[ -e "$pid_file" ]] || exit 0
  sleep 0.1
done
echo "The agent is still shutting down (pid file $pid_file remains)."
