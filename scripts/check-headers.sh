#!/usr/bin/env bash
# Names every header of the layers that does not compile on its own. The
# build joins each target's units in batches behind a precompiled header, so
# a header that uses a name it never declares builds until a new file moves
# the batches. Each header is compiled alone with its layer's flags, as the
# build's compile_commands.json gives them. Exits 1 when anything is named.
#   scripts/check-headers.sh <source-root> <build-dir>
set -uo pipefail
root=$(cd "${1:?source root}" && pwd)
build=$(cd "${2:?build folder}" && pwd)
commands=$build/compile_commands.json
[[ -f $commands ]] || { echo "no $commands: configure the build first" >&2; exit 2; }

# A layer's compile command without its output, input and precompiled header.
flags_of() {
  local command
  command=$(grep -m1 "\"command\": .*CMakeFiles/tolv_$1\.dir/" "$commands" |
    sed -e 's/^ *"command": "//' -e 's/",\?$//' -e 's/\\"/"/g')
  [[ -n $command ]] || return 1
  sed -E -e 's/ -o [^ ]+//' -e 's/ -c [^ ]+$//' -e 's/ -include [^ ]+cmake_pch[^ ]*//' \
    -e 's/ -Winvalid-pch//' -e 's/ -x c\+\+-header//' <<<"$command"
}

failed=$(mktemp -d)
trap 'rm -rf "$failed"' EXIT
for layer in common engine agent tray; do
  flags=$(flags_of "$layer") || { echo "no compile command of the $layer layer in $commands" >&2; exit 2; }
  export flags failed
  (cd "$root" && find "$layer" -name '*.h' -print0) |
    xargs -0 -r -n 1 -P "$(nproc)" bash -c '
      cd "'"$root"'" &&
      echo "#include \"$1\"" | eval "$flags -fsyntax-only -x c++ -" >"$failed/$(tr / % <<<"$1")" 2>&1 &&
      rm -f "$failed/$(tr / % <<<"$1")"' _
done
if compgen -G "$failed/*" >/dev/null; then
  echo "These headers do not compile on their own (each must include or declare what it uses):"
  for log in "$failed"/*; do
    echo "--- $(basename "$log" | tr % /)"
    grep -m3 'error' "$log"
  done
  exit 1
fi
