#!/usr/bin/env bash
# `make run`: starts the agent as a daemon from a folder laid out as an
# installation: the two programs side by side with their configuration
# (./run in the checkout), where the agent finds its tray program.
# TOLVANE_CONFIG_DIR points the agent at that folder, and every path of the
# default tolvagent.conf stays inside it.
#
#   scripts/run-agent.sh [build dir]
#
# Environment (for a second checkout, or a test that must not touch ./run):
#   RUN_DIR         the folder (default: run/ in the checkout)
#   RUN_HTTP_PORT, RUN_HTTPS_PORT, RUN_WS_PORT
#                   the ports written into the server.conf made on the first
#                   run (default 5033, 5543, 31124); later, server.conf rules
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $build_dir == /* ]] || build_dir="$root/$build_dir"
run_dir=$(realpath -m "${RUN_DIR:-$root/run}")
# How this agent is stopped: another folder than run/ needs its RUN_DIR again.
if [[ $run_dir == "$(realpath -m "$root/run")" ]]; then
  stop_command="make stop"
else
  stop_command="RUN_DIR=$run_dir make stop"
fi
export TOLVANE_CONFIG_DIR="$run_dir"
agent="$run_dir/tolvagent.bin"
pid_file="$run_dir/tolvagent.pid"

# Every free candidate besides the main ports, as the agent tries them.
http_candidates="5033 5055 5056 5057 36033"
https_candidates="5543 5624 5625 5626 36543"

# The values a page needs, from the configuration files as the agent reads
# them: "http https ws log-folder" (compiled-in defaults where a key is
# missing).
read_settings() {
  python3 - "$run_dir" <<'PY'
import json, sys, os
folder = sys.argv[1]
def load(name):
    try:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            value = json.load(f)
        return value if isinstance(value, dict) else {}
    except (OSError, ValueError):
        return {}
server = load("server.conf")
agent = load("tolvagent.conf")
def text(value, default):
    value = "" if value is None else str(value).strip()
    return value or default
http = text(server.get("listening_ports"), "5033")
https = text(server.get("ssl_port"), "5543")
try:
    ws = int(server.get("websocket_server_port", 31124))
except (TypeError, ValueError):
    ws = 31124
log = text(agent.get("logPath"), folder)
print(http.replace(" ", ""), https.replace(" ", ""), ws, os.path.join(log, "TOLVANE"))
PY
}

# Whether the agent could bind the port: as the agent binds it (address
# reuse on), on every address for the HTTP(S) ports, on 127.0.0.1 for the
# page WebSocket. With "suggest": the first port from there on that is free.
probe_port() {
  python3 - "$@" <<'PY'
import socket, sys
def free(port, address):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind((address, port))
        return True
    except (OSError, ValueError, OverflowError):
        return False
    finally:
        s.close()
port, address = int(sys.argv[1]), sys.argv[2]
if len(sys.argv) > 3:
    print(next((p for p in range(port, 65536) if free(p, address)), ""))
else:
    sys.exit(0 if free(port, address) else 1)
PY
}

# The running agent's pid: the holder of the lock the agent keeps for as long
# as it runs, as it recorded itself in it. A free lock means that none runs,
# whatever the pid file names (after a kill -9 it names a pid that may be
# any process's by now).
running_agent_pid() {
  local lock="$run_dir/tolvagent.lock" pid held=0
  [[ -f $lock ]] || return 1
  flock -n -E 75 "$lock" true 2>/dev/null || held=$?
  [[ $held -eq 75 ]] || return 1
  pid=$(cat "$lock" 2>/dev/null)
  [[ $pid =~ ^[1-9][0-9]*$ ]] || return 1
  echo "$pid"
}

print_page_facts() {
  local pid=$1 http https ws logs
  read -r http https ws logs < <(read_settings)
  local main_http=${http%%,*}
  echo "What a page needs:"
  echo "  Page WebSocket (ws, wss):  ws://127.0.0.1:$ws/   wss://127.0.0.1:$ws/"
  echo "  \"/webpage\" over HTTP:      http://127.0.0.1:$main_http/webpage"
  echo "  \"/webpage\" over HTTPS:     https://127.0.0.1:$https/webpage"
  local extra_http="" extra_https="" port
  for port in $(ss -Hltnp 2>/dev/null | grep "pid=$pid," | awk '{print $4}' | sed 's/.*://' | sort -un); do
    [[ $port == "$ws" || $port == "$main_http" || $port == "$https" ]] && continue
    if [[ " $https_candidates " == *" $port "* ]]; then
      extra_https+=" $port"
    else
      extra_http+=" $port"
    fi
  done
  [[ -z $extra_http ]] || echo "  Also HTTP on:${extra_http}"
  [[ -z $extra_https ]] || echo "  Also HTTPS on:${extra_https}"
  echo "  Certificate authority for wss and https: $run_dir/tolvagent-ca.pem"
  echo "Configuration folder: $run_dir (server.conf: ports and \"allowed_origins\"; property.conf: log switches)"
  echo "Log folder: $logs"
  echo "Tray program: $run_dir/tolvtray.bin (started by the agent when a page first needs it)"
  echo "Stop it with: $stop_command"
}

mkdir -p "$run_dir"

if pid=$(running_agent_pid); then
  echo "The agent already runs, pid $pid (from $run_dir)."
  print_page_facts "$pid"
  exit 0
fi

if [[ ! -f "$run_dir/tolvagent.conf" ]]; then
  cat >"$run_dir/tolvagent.conf" <<CONF
{
    "tolvagent_path": "$run_dir",
    "logPath": "$run_dir/log",
    "dest_path": "$run_dir/dest",
    "orig_path": "$run_dir/orig",
    "hostKeyWord": "tolvhostq"
}
CONF
  echo "Created a default configuration in $run_dir/tolvagent.conf"
elif ! grep -q '"hostKeyWord"' "$run_dir/tolvagent.conf"; then
  # Configurations written before the key word became a setting: add it as the
  # first member, so the encrypted host.conf stays readable.
  if grep -q ':' "$run_dir/tolvagent.conf"; then
    sed -i '0,/{/s//{\n    "hostKeyWord": "tolvhostq",/' "$run_dir/tolvagent.conf"
  else
    sed -i '0,/{/s//{"hostKeyWord": "tolvhostq"/' "$run_dir/tolvagent.conf"
  fi
  echo "Added hostKeyWord to $run_dir/tolvagent.conf"
fi

if [[ ! -f "$run_dir/server.conf" ]]; then
  cat >"$run_dir/server.conf" <<CONF
{
    "listening_ports": "${RUN_HTTP_PORT:-5033}",
    "ssl_port": "${RUN_HTTPS_PORT:-5543}",
    "websocket_server_port": ${RUN_WS_PORT:-31124}
}
CONF
  echo "Created $run_dir/server.conf (the agent's ports)"
fi

# A port that another program holds would end the agent's start; say which
# one and which key moves it.
read -r http https ws _ < <(read_settings)
busy=0
check_port() {
  local port=$1 address=$2 what=$3 key=$4 quote=$5 suffix=${6:-}
  [[ $port =~ ^[0-9]+$ ]] || return 0
  probe_port "$port" "$address" && return 0
  local free
  free=$(probe_port $((port + 100)) "$address" suggest)
  echo "Port $port is taken by another program; the agent needs it for $what."
  echo "  Choose a free port with \"$key\" in $run_dir/server.conf, for example \"$key\": $quote$free$suffix$quote"
  busy=1
}
IFS=',' read -r -a http_entries <<<"$http"
for entry in "${http_entries[@]}"; do
  if [[ $entry == *s ]]; then
    check_port "${entry%s}" 0.0.0.0 "\"/webpage\" over HTTPS" listening_ports '"' s
  else
    check_port "$entry" 0.0.0.0 "its HTTP server (\"/webpage\")" listening_ports '"'
  fi
done
check_port "$https" 0.0.0.0 "its HTTPS server (\"/webpage\" over HTTPS)" ssl_port '"'
check_port "$ws" 127.0.0.1 "the page WebSocket (ws and wss)" websocket_server_port ''
if ((busy)); then
  echo "Then run make run again. The agent was not started."
  exit 1
fi

# Laid out as an installation: the agent starts the tray program from its
# own folder. Replaced by renaming, so that a program still running keeps
# its file.
for program in tolvagent.bin tolvtray.bin; do
  if ! cmp -s "$build_dir/bin/$program" "$run_dir/$program"; then
    install -m 755 "$build_dir/bin/$program" "$run_dir/.$program.new"
    mv -f "$run_dir/.$program.new" "$run_dir/$program"
  fi
done

# The local HTTPS server's certificate: one per folder, made when missing.
"$root/scripts/make-agent-certificate.sh" "$run_dir"

# The tray, which the agent starts for a page, inherits this environment.
display_note=""
if [[ -z ${DISPLAY:-} ]]; then
  display_note="No display (DISPLAY is not set). The agent runs without one, but its tray program, which
shows the file and folder pickers, the questions and the drop zone, needs one: $stop_command, then
  DISPLAY=:0 make run      (your desktop's display), or on a machine without one:
  Xvfb :99 & DISPLAY=:99 make run"
elif command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; then
  display_note="The display $DISPLAY does not answer. The agent runs, but its tray program, which shows the
file and folder pickers, the questions and the drop zone, needs a display: $stop_command, then
  DISPLAY=<a display that answers> make run"
fi

if ! started=$("$agent" start 2>&1); then
  if [[ $started =~ \[([0-9]+)\]\ unable\ to\ execute ]]; then
    # Another start got there first.
    echo "The agent already runs, pid ${BASH_REMATCH[1]} (from $run_dir)."
    print_page_facts "${BASH_REMATCH[1]}"
    exit 0
  fi
  echo "$started"
  echo "The agent did not start (see above)."
  exit 1
fi

# The daemon writes its pid file once its local servers run. On a loaded
# machine that may take a while: wait as long as the daemon lives (bounded
# only against a hang), so that a slow start is never told as a failed one.
daemon_pid=""
[[ $started =~ child\ process\ :\ \[([0-9]+)\] ]] && daemon_pid=${BASH_REMATCH[1]}
daemon_alive() {
  [[ -n $daemon_pid ]] && kill -0 "$daemon_pid" 2>/dev/null &&
    [[ $(awk '{print $3}' "/proc/$daemon_pid/stat" 2>/dev/null) != Z ]]
}
started_agent_runs() {
  daemon_alive && [[ $(cat "$pid_file" 2>/dev/null) == "$daemon_pid" ]]
}
# A pid file that an agent killed earlier left behind names another pid:
# only this daemon's own pid in it says that its servers run.
for _ in $(seq 1 1200); do
  started_agent_runs && break
  daemon_alive || break
  sleep 0.1
done
if ! started_agent_runs; then
  read -r _ _ _ logs < <(read_settings)
  error_log=$(ls -t "$logs"/*_TOLVANE_ERROR.LOG 2>/dev/null | head -n 1 || true)
  if daemon_alive; then
    echo "The agent (pid $daemon_pid) has not finished its start after 120 s; see its error log in $logs${error_log:+, which ends:}"
  elif [[ -z $daemon_pid ]]; then
    echo "$started"
    echo "The agent did not start (see above)."
    exit 1
  else
    echo "The agent exited during start-up; see its error log in $logs${error_log:+, which ends:}"
  fi
  [[ -z $error_log ]] || tail -n 5 "$error_log" | tr -d '\r'
  exit 1
fi
pid=$daemon_pid

echo "Agent running, pid $pid"
print_page_facts "$pid"
[[ -z $display_note ]] || echo "$display_note"
