#!/usr/bin/env bash
# Runs every test through CTest. Tests that need a display get a private
# Xvfb server, started here and stopped on exit.
set -euo pipefail
build_dir=${1:-build}
jobs=${2:-$(nproc)}

if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
  display=":$((100 + RANDOM % 800))"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=$display
fi

cd "$build_dir"
ctest --output-on-failure -j "$jobs" --timeout 300
