#!/usr/bin/env bash
# Builds the project with ThreadSanitizer and runs the tests of the threaded
# parts (download end to end, page and command jobs with the dispatcher and
# retries, the cloud client, the request body buffers the agent's workers
# grow at once, the tray's transfer manager, jobs, dialogs and task bar)
# under it. Not part of `make test`: a ThreadSanitizer build is
# slow.
#
#   scripts/run-tsan.sh [build dir] [parallel runs] [gtest filter...]
#
# Every process (test programs and the helper programs they start) writes its
# reports to a folder of its own; at the end the distinct reports are listed,
# told apart by the first two frames of the project's own code in each of the
# two stacks. Exits 1 when a report or a failed test was seen.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$source_dir/build-tsan}")
jobs=${2:-3}
shift $(( $# < 2 ? $# : 2 ))

default_filters=(
  "tolv_engine_tests:Roads/DownloadRoadTest.*:Shapes/DownloadShapeTest.*:*PlainDownloadTest.*:Rounds/DownloadKillResumeTest.*:DownloadJobLimitsTest.*"
  "tolv_agent_tests:PageUploadTest.*:PageDownloadTest.*:PageJobWatchdogTest.*:PageJobStateTest.*:PageUploadActionTest.*:PageDownloadDuplicateTest.*"
  "tolv_agent_tests:PageUploadArchiveTest.*:PageJobMonitoringTest.*:MappedBytesTest.*"
  "tolv_agent_tests:CommandDownloadJobTest.*:CommandUploadJobTest.*:DispatcherTest.*:JobAloneTest.*:RetryTransferManagerThreadTest.*"
  "tolv_agent_tests:*CloudConnectionTest.*:CloudClientTest.*:CloudPageWaitTest.*:RelayNoticesTest.*"
  "tolv_tray_tests:TransferManagerTest.*:TrayUploadJobTest.*:TrayUploadJobAloneTest.*:*TrayJobLifetimeTest.*"
  "tolv_tray_tests:TrayDownloadJobTest.*:WebpageDownloadJobTest.*:TrayOnDesktopPageDownloadTest.*:WebpageUploadJobTest.*"
  "tolv_tray_tests:DialogThreadTest.*:TrayTaskBarTest.*"
)
if (( $# > 0 )); then
  filters=("$@")
else
  filters=("${default_filters[@]}")
fi

# A tree `make tsan` made is Debug: keep the type a tree already has rather
# than reconfigure it, and take the faster optimised build for a new one.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt" 2>/dev/null)
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${build_type:-RelWithDebInfo}" -DTOLV_TSAN=ON >/dev/null || exit 1
nice -n 5 cmake --build "$build_dir" -j "$jobs" || exit 1

log_dir=$(mktemp -d "${TMPDIR:-/tmp}/tolv-tsan.XXXXXX")
echo "ThreadSanitizer logs: $log_dir"

xvfb_pid=
if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
  display_file="$log_dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -ardelay 60000 -arinterval 60000 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null' EXIT
  for _ in $(seq 1 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.1
  done
  [[ -s "$display_file" ]] && export DISPLAY=":$(head -n 1 "$display_file")"
fi

# exitcode=0: a helper program whose exit status a test checks must not fail
# the test because of a report; the reports are counted from the log files.
export TSAN_OPTIONS="suppressions=$source_dir/tests/tsan.supp halt_on_error=0 second_deadlock_stack=1 history_size=4 exitcode=0 log_path=$log_dir/report"
export TOLV_BINARY_DIR="$build_dir"

run_one() {
  local index=$1 entry=$2
  local binary=${entry%%:*} filter=${entry#*:}
  local out="$log_dir/run-$index-$binary.log"
  if "$build_dir/tests/$binary" --gtest_filter="$filter" >"$out" 2>&1; then
    echo "passed: $binary $filter"
  else
    echo "FAILED: $binary $filter (see $out)"
    touch "$log_dir/failed"
  fi
}

failed=0
runs=()
for i in "${!filters[@]}"; do
  # At most $jobs runs at once; Xvfb is a child too, so wait by pid.
  while (( ${#runs[@]} >= jobs )); do
    still=()
    for pid in "${runs[@]}"; do kill -0 "$pid" 2>/dev/null && still+=("$pid"); done
    runs=("${still[@]}")
    (( ${#runs[@]} >= jobs )) && sleep 1
  done
  run_one "$i" "${filters[$i]}" &
  runs+=($!)
done
for pid in "${runs[@]}"; do wait "$pid"; done
[[ -e "$log_dir/failed" ]] && failed=1

python3 - "$log_dir" "$source_dir" <<'EOF' || failed=1
import glob, re, sys
log_dir, source_dir = sys.argv[1], sys.argv[2]
frame = re.compile(r"^\s+#\d+ (.*) (\S+):(\d+)(?::\d+)?(?: \(|$)")
reports = {}
ours = {"common", "engine", "agent", "tray", "tests", "bench"}
for path in sorted(glob.glob(log_dir + "/report*")):
    text = open(path, errors="replace").read()
    for block in text.split("==================")[1:]:
        if "WARNING: ThreadSanitizer:" not in block:
            continue
        kind = re.search(r"WARNING: ThreadSanitizer: ([^(\n]+)", block).group(1).strip()
        stacks, current = [], None
        for line in block.splitlines():
            m = frame.match(line)
            if m:
                if current is None:
                    current = []
                    stacks.append(current)
                # Paths are relative to the build folder, or absolute.
                file = m.group(2)
                if file.startswith(source_dir + "/"):
                    file = file[len(source_dir) + 1:]
                elif file.startswith("../"):
                    file = file[3:]
                if file.split("/")[0] in ours and len(current) < 2:
                    current.append("%s %s:%s" % (m.group(1), file, m.group(3)))
            else:
                current = None
        key = (kind,) + tuple(sorted(" | ".join(s) for s in stacks[:2] if s))
        entry = reports.setdefault(key, [0, path, block])
        entry[0] += 1
for key, (count, path, block) in reports.items():
    print("=" * 72)
    print("%s (seen %d times, first in %s)" % (key[0], count, path))
    for stack in key[1:]:
        print("  " + stack)
print("%d distinct ThreadSanitizer reports" % len(reports))
sys.exit(1 if reports else 0)
EOF
exit $failed
