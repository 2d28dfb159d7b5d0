#!/usr/bin/env bash
# Names every C++ file of the tree that .clang-format would change, with the
# command that formats it. Exits 1 when anything is named.
#   scripts/check-format.sh [source-root]
set -uo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed: scripts/install-deps.sh installs it" >&2
  exit 2
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z -- '*.cpp' '*.h'; }
else
  list() { find common engine agent tray tests bench \( -name '*.cpp' -o -name '*.h' \) -print0; }
fi

# One clang-format per batch of files, as many at once as there are cores.
unformatted=$(list | xargs -0 -r -n 40 -P "$(nproc)" clang-format --dry-run 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [[ -n $unformatted ]]; then
  echo "These files differ from .clang-format; clang-format -i formats them:"
  echo "$unformatted"
  exit 1
fi
