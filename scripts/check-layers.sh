#!/usr/bin/env bash
# Names every project include that breaks the layering: a layer uses only the
# layers below it (common < engine < agent, tray), and a test folder only what
# its layer may use plus the test support. Exits 1 when anything is named.
#   scripts/check-layers.sh [source-root]
set -uo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

dirs=()
for dir in common engine agent tray tests/common tests/engine tests/agent tests/tray; do
  [[ -d $dir ]] && dirs+=("$dir")
done
[[ ${#dirs[@]} -gt 0 ]] || exit 0

# grep gives file:line:text for every quoted include of a project folder.
{ grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' \
       '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(common|engine|agent|tray|tests)/' "${dirs[@]}" || true; } |
awk '
BEGIN {
  allowed["common"] = "common"
  allowed["engine"] = "common engine"
  allowed["agent"]  = "common engine agent"
  allowed["tray"]   = "common engine tray"
  bad = 0
}
{
  first = index($0, ":"); file = substr($0, 1, first - 1); rest = substr($0, first + 1)
  second = index(rest, ":"); line = substr(rest, 1, second - 1); text = substr(rest, second + 1)
  match(text, /"[^"]+"/); target = substr(text, RSTART + 1, RLENGTH - 2)

  split(file, part, "/")
  if (part[1] == "tests") { layer = part[2]; dir = "tests/" layer; extra = " tests/support tests/" layer }
  else { layer = part[1]; dir = layer; extra = "" }
  may = allowed[layer] extra

  split(target, goal, "/")
  top = (goal[1] == "tests") ? goal[1] "/" goal[2] : goal[1]
  n = split(may, list, " "); ok = 0
  for (i = 1; i <= n; i++) if (list[i] == top) ok = 1
  if (!ok) {
    printf "%s:%s: includes \"%s\", which %s/ may not use (allowed: %s)\n", file, line, target, dir, may
    bad = 1
  }
}
END { exit bad }'
