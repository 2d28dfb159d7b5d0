#!/usr/bin/env bash
# Runs every test through CTest. Tests that need a display get a private
# Xvfb server, started here and stopped on exit.
set -euo pipefail
build_dir=${1:-build}
jobs=${2:-$(nproc)}

if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
  # Xvfb picks a free display itself and writes its number once it accepts
  # clients, so no test starts before the server is there. No key repeat: a
  # typed key held down by a loaded machine would repeat.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -ardelay 60000 -arinterval 60000 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true; wait $xvfb_pid 2>/dev/null || true; rm -f "$display_file"' EXIT
  for _ in $(seq 1 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.1
  done
  if [[ -s "$display_file" ]]; then
    export DISPLAY=":$(head -n 1 "$display_file")"
  else
    echo "Xvfb did not start; tests that need a display will fail."
  fi
fi

# ThreadSanitizer builds read the project's suppressions.
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/tsan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/lsan.supp}"

cd "$build_dir"
ctest --output-on-failure -j "$jobs" --timeout 300
