#!/usr/bin/env bash
# Names every project include that breaks the layering: a layer uses only the
# layers below it (common < engine < agent, tray), and a test folder only what
# its layer may use plus the test support. Exits 1 when anything is named.
#   scripts/check-layers.sh [source-root]
set -uo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

allowed_for() {
  case $1 in
    common) echo "common" ;;
    engine) echo "common engine" ;;
    agent)  echo "common engine agent" ;;
    tray)   echo "common engine tray" ;;
  esac
}

status=0
for layer in common engine agent tray; do
  allowed=$(allowed_for "$layer")
  for dir in "$layer" "tests/$layer"; do
    [[ -d $dir ]] || continue
    extra=""
    [[ $dir == tests/* ]] && extra="tests/support tests/$layer"
    # file:line:included-path for every quoted include of a project folder.
    while IFS= read -r hit; do
      file=${hit%%:*}
      rest=${hit#*:}
      line=${rest%%:*}
      target=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${rest#*:}")
      top=${target%%/*}
      [[ $top == tests ]] && top=$(cut -d/ -f1-2 <<<"$target")
      ok=0
      for a in $allowed $extra; do
        [[ $top == "$a" ]] && ok=1
      done
      if [[ $ok == 0 ]]; then
        echo "$file:$line: includes \"$target\", which $dir/ may not use (allowed: ${allowed}${extra:+ $extra})"
        status=1
      fi
    done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' \
               '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(common|engine|agent|tray|tests)/' "$dir")
  done
done
exit $status
