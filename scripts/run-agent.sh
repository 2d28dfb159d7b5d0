#!/usr/bin/env bash
# Starts the agent with a default configuration kept inside the checkout.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
config_dir="$root/run"
agent="$root/$build_dir/bin/tolvagent.bin"

mkdir -p "$config_dir"
if [[ ! -f "$config_dir/tolvagent.conf" ]]; then
  cat >"$config_dir/tolvagent.conf" <<CONF
{
  "path": "$config_dir",
  "log_path": "$config_dir/log",
  "dest_path": "$config_dir/dest",
  "orig_path": "$config_dir/orig"
}
CONF
  echo "Created a default configuration in $config_dir"
fi

export TOLVANE_CONFIG_DIR="$config_dir"
if ! "$agent" start; then
  echo "The agent did not start (see above)."
  exit 1
fi
echo "Configuration and data: $config_dir"
echo "Logs: $config_dir/log/TOLVANE"
echo "Stop it with: make stop"
