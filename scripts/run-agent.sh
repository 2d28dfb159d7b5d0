#!/usr/bin/env bash
# Starts the agent as a daemon with a configuration kept inside the checkout
# (./run): TOLVANE_CONFIG_DIR points the agent at it, and every path in the
# default tolvagent.conf stays inside that folder.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
config_dir="$root/run"
agent="$root/$build_dir/bin/tolvagent.bin"

mkdir -p "$config_dir"
if [[ ! -f "$config_dir/tolvagent.conf" ]]; then
  cat >"$config_dir/tolvagent.conf" <<CONF
{
    "tolvagent_path": "$config_dir",
    "logPath": "$config_dir/log",
    "dest_path": "$config_dir/dest",
    "orig_path": "$config_dir/orig",
    "hostKeyWord": "tolvhostq"
}
CONF
  echo "Created a default configuration in $config_dir/tolvagent.conf"
elif ! grep -q '"hostKeyWord"' "$config_dir/tolvagent.conf"; then
  # Configurations written before the key word became a setting: add it as the
  # first member, so the encrypted host.conf stays readable.
  if grep -q ':' "$config_dir/tolvagent.conf"; then
    sed -i '0,/{/s//{\n    "hostKeyWord": "tolvhostq",/' "$config_dir/tolvagent.conf"
  else
    sed -i '0,/{/s//{"hostKeyWord": "tolvhostq"/' "$config_dir/tolvagent.conf"
  fi
  echo "Added hostKeyWord to $config_dir/tolvagent.conf"
fi

# The local HTTPS server's certificate: one per checkout, made when missing.
"$root/scripts/make-agent-certificate.sh" "$config_dir"

export TOLVANE_CONFIG_DIR="$config_dir"
if ! "$agent" start; then
  echo "The agent did not start (see above)."
  exit 1
fi

# The daemon writes its pid file once its local servers run.
pid_file="$config_dir/tolvagent.pid"
for _ in $(seq 1 100); do
  [[ -s "$pid_file" ]] && break
  sleep 0.1
done
if [[ ! -s "$pid_file" ]]; then
  echo "The agent exited during start-up; see the error log in $config_dir/log/TOLVANE"
  exit 1
fi
pid=$(cat "$pid_file")

echo "Agent running, pid $pid"
echo "Configuration and data: $config_dir"
echo "Logs: $config_dir/log/TOLVANE"
listening=$(ss -Hltnp 2>/dev/null | grep "pid=$pid," | awk '{print $4}' | sort -u | tr '\n' ' ' || true)
if [[ -n "$listening" ]]; then
  echo "Listening on: $listening"
else
  echo "Listening on: no TCP port yet"
fi
echo "Stop it with: make stop"
