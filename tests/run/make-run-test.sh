#!/usr/bin/env bash
# `make run` as a person meets it, in folders of this test's own (RUN_DIR) on
# ports it chose, so that no developer's run/ folder or agent is touched:
#  - a port of the agent that another program holds is named, with the
#    server.conf key that moves it, and nothing starts;
#  - without a display, or with one that does not answer, the agent starts
#    and the tray's need of a display is said;
#  - what a page needs is printed, labelled, and is right;
#  - a second `make run` says that the agent runs, with its pid, and exits 0;
#  - after a kill -9 of the agent, `make run` starts it again and says so;
#  - `make stop` ends the agent.
#   tests/run/make-run-test.sh <source folder> <build folder>
set -uo pipefail
src=$1
build=$2
work=$(mktemp -d)
started=()
holder=""
failures=0

cleanup() {
  [[ -z $holder ]] || kill "$holder" 2>/dev/null
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  printf 'FAIL: %s\n' "$1"
  failures=$((failures + 1))
}
# expect_in <what> <text> <needle>...
expect_in() {
  local what=$1 text=$2 needle
  shift 2
  for needle in "$@"; do
    [[ $text == *"$needle"* ]] || fail "$what: \"$needle\" not in:
$text"
  done
}

# make_run <RUN_DIR> [env arguments]: `make run` as a person types it, with
# the build folder of the tests, which is up to date (no package check, no
# configuration step); $out and $status.
make_run() {
  local dir=$1
  shift
  out=$(env "$@" RUN_DIR="$dir" make -s -C "$src" -o deps -o configure run BUILD_DIR="$build" 2>&1)
  status=$?
}
make_stop() {
  RUN_DIR=$1 make -s -C "$src" stop BUILD_DIR="$build" >/dev/null 2>&1
}

# Free ports below the kernel's range for outgoing connections, so that no
# connection of another test takes them meanwhile.
free_ports() {
  python3 - "$1" <<'PY'
import random, socket, sys
chosen = []
while len(chosen) < int(sys.argv[1]):
    port = random.randrange(20000, 32000)
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", port))
        if port not in chosen:
            chosen.append(port)
    except OSError:
        pass
    finally:
        s.close()
print(" ".join(map(str, chosen)))
PY
}

pid_of() {
  local started='(Agent running|The agent already runs), pid ([0-9]+)'
  [[ $1 =~ $started ]] && echo "${BASH_REMATCH[2]}"
}

alive() {
  kill -0 "$1" 2>/dev/null && [[ $(cat "/proc/$1/stat" 2>/dev/null | awk '{print $3}') != Z ]]
}

version_over() {
  curl -s --max-time 10 "$@" -d _action=version
}

# A port held by another program: a listener on every address.
python3 -u -c '
import socket, time
s = socket.socket()
s.bind(("0.0.0.0", 0))
s.listen()
print(s.getsockname()[1])
time.sleep(600)
' >"$work/holder" &
holder=$!
for _ in $(seq 1 100); do
  [[ -s $work/holder ]] && break
  sleep 0.1
done
busy=$(cat "$work/holder")
[[ -n $busy ]] || { echo "FAIL: no port could be held"; exit 1; }

read -r http https ws <<<"$(free_ports 3)"
for role in http https ws; do
  dir="$work/busy-$role"
  case $role in
    http) make_run "$dir" RUN_HTTP_PORT="$busy" RUN_HTTPS_PORT="$https" RUN_WS_PORT="$ws"; key=listening_ports ;;
    https) make_run "$dir" RUN_HTTP_PORT="$http" RUN_HTTPS_PORT="$busy" RUN_WS_PORT="$ws"; key=ssl_port ;;
    ws) make_run "$dir" RUN_HTTP_PORT="$http" RUN_HTTPS_PORT="$https" RUN_WS_PORT="$busy"; key=websocket_server_port ;;
  esac
  [[ $status -ne 0 ]] || fail "busy $role port: make run exited 0"
  expect_in "busy $role port" "$out" "Port $busy is taken by another program" \
    "Choose a free port with \"$key\" in $dir/server.conf" "The agent was not started."
  if pid=$(pid_of "$out"); then
    started+=("$pid")
    fail "busy $role port: an agent started"
  fi
  [[ ! -e $dir/tolvagent.pid ]] || fail "busy $role port: a pid file was written"
done

# No display: the agent runs, and says what the tray needs.
run="$work/run"
make_run "$run" -u DISPLAY -u WAYLAND_DISPLAY RUN_HTTP_PORT="$http" RUN_HTTPS_PORT="$https" RUN_WS_PORT="$ws"
first=$(pid_of "$out") && started+=("$first")
[[ $status -eq 0 ]] || fail "first start: make run exited $status"
expect_in "first start" "$out" "Agent running, pid" \
  "Page WebSocket (ws, wss):  ws://127.0.0.1:$ws/   wss://127.0.0.1:$ws/" \
  "\"/webpage\" over HTTP:      http://127.0.0.1:$http/webpage" \
  "\"/webpage\" over HTTPS:     https://127.0.0.1:$https/webpage" \
  "Certificate authority for wss and https: $run/tolvagent-ca.pem" \
  "Configuration folder: $run " "Log folder: $run/log/TOLVANE" \
  "Tray program: $run/tolvtray.bin" \
  "No display (DISPLAY is not set)" "the file and folder pickers, the questions and the drop zone" \
  "DISPLAY=:0 make run" "Stop it with: RUN_DIR=$run make stop" "needs one: RUN_DIR=$run make stop, then"
if [[ -n ${first:-} ]]; then
  [[ $(readlink "/proc/$first/exe") == "$run/tolvagent.bin" ]] ||
    fail "the agent does not run from $run: $(readlink "/proc/$first/exe")"
fi
for program in tolvagent.bin tolvtray.bin; do
  cmp -s "$build/bin/$program" "$run/$program" || fail "$program is not installed beside the configuration"
done
# The labelled addresses are the agent's.
answer=$(version_over "http://127.0.0.1:$http/webpage")
[[ $answer == '{"value":"2.3.4.544"}' ]] || fail "\"/webpage\" over HTTP answered: $answer"
answer=$(version_over --cacert "$run/tolvagent-ca.pem" "https://127.0.0.1:$https/webpage")
[[ $answer == '{"value":"2.3.4.544"}' ]] || fail "\"/webpage\" over HTTPS answered: $answer"
python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5).close()' "$ws" ||
  fail "nothing listens on the page WebSocket port $ws"
[[ -d $run/log/TOLVANE ]] || fail "no log folder $run/log/TOLVANE"

# A second start: the agent runs, says so, and nothing else starts.
make_run "$run"
[[ $status -eq 0 ]] || fail "second start: make run exited $status"
expect_in "second start" "$out" "The agent already runs, pid ${first:-?}" "ws://127.0.0.1:$ws/"
[[ $out != *"unable to execute"* && $out != *"did not start"* ]] || fail "second start: $out"
[[ -n ${first:-} ]] && ! alive "$first" && fail "second start: the first agent is gone"

# After a kill -9 the agent's pid file stays behind, naming a pid that any
# process may hold by now: `make run` starts a new agent and says so with its
# pid. First the pid of the killed agent itself; then one that a process
# whose program bears the agent's name holds, which `make stop` leaves alone.
mkdir -p "$work/standin"
cp /bin/sleep "$work/standin/tolvagent.bin"
"$work/standin/tolvagent.bin" 600 &
standin=$!
started+=("$standin")
for stale in killed standin; do
  [[ -n ${first:-} ]] || break
  kill -9 "$first"
  for _ in $(seq 1 100); do
    alive "$first" || break
    sleep 0.1
  done
  [[ $stale == killed ]] || printf '%s' "$standin" >"$run/tolvagent.pid"
  make_run "$run"
  next=$(pid_of "$out") && started+=("$next")
  [[ $status -eq 0 ]] || fail "start after a kill -9 ($stale pid file): make run exited $status: $out"
  expect_in "start after a kill -9 ($stale pid file)" "$out" "Agent running, pid" "ws://127.0.0.1:$ws/"
  if [[ -n ${next:-} && $next != "$standin" ]] && alive "$next"; then
    answer=$(version_over "http://127.0.0.1:$http/webpage")
    [[ $answer == '{"value":"2.3.4.544"}' ]] || fail "after a kill -9 ($stale pid file): \"/webpage\" answered: $answer"
  else
    fail "start after a kill -9 ($stale pid file): the agent it names does not run: $out"
  fi
  first=${next:-}
done
make_stop "$run"
for _ in $(seq 1 100); do
  [[ -n ${first:-} ]] && alive "$first" || break
  sleep 0.1
done
[[ -n ${first:-} ]] && alive "$first" && fail "make stop: the agent still runs"
alive "$standin" || fail "the process that held the stale pid was ended"

# A display that does not answer is named as well.
make_run "$run" DISPLAY=:"$busy"
again=$(pid_of "$out") && started+=("$again")
[[ $status -eq 0 ]] || fail "start without an answering display: make run exited $status"
expect_in "start without an answering display" "$out" "Agent running, pid" "The display :$busy does not answer"
make_stop "$run"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "make run: every case said what it did"
