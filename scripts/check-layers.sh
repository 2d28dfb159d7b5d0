#!/usr/bin/env bash
# Names every project include that breaks the layering: a layer uses only the
# layers below it (common < engine < agent, tray), and a test folder only what
# its layer may use plus the test support. Inside agent/ the folders stand on
# floors (AGENT_FLOORS): a folder includes its own files and folders of lower
# floors only, never a folder of its own floor or above, so no two folders
# include each other. Exits 1 when anything is named.
#   scripts/check-layers.sh [source-root]
set -uo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

# The agent's floors, lowest first. The kit at the bottom; the features in
# the middle, where two that must meet do so through an interface the lower
# one owns and the higher one implements; start-up on top, composing the
# services and the route table. Files directly in agent/ (main) stand on top.
AGENT_FLOORS=(
  "httpkit"                                        # web server kit, request parser, reply writers
  "config dispatcher gateway keystore linking speedcheck upload"
  "commandjob localserver"
  "cloud pagejob relay reportoutbox"
  "monitor traylink"
  "command webpage"
  "startup"
)

dirs=()
for dir in common engine agent tray tests/common tests/engine tests/agent tests/tray; do
  [[ -d $dir ]] && dirs+=("$dir")
done
[[ ${#dirs[@]} -gt 0 ]] || exit 0

# grep gives file:line:text for every quoted include of a project folder.
{ grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' \
       '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(common|engine|agent|tray|tests)/' "${dirs[@]}" || true; } |
awk -v floors="$(printf '%s\n' "${AGENT_FLOORS[@]}")" '
BEGIN {
  nf = split(floors, floorList, "\n")
  for (f = 1; f <= nf; f++) {
    n = split(floorList[f], names, " ")
    for (i = 1; i <= n; i++) floor[names[i]] = f
  }
  top = nf + 1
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

  fileSteps = split(file, part, "/")
  if (part[1] == "tests") { layer = part[2]; dir = "tests/" layer; extra = " tests/support tests/" layer }
  else { layer = part[1]; dir = layer; extra = "" }
  may = allowed[layer] extra

  goalSteps = split(target, goal, "/")
  top = (goal[1] == "tests") ? goal[1] "/" goal[2] : goal[1]
  n = split(may, list, " "); ok = 0
  for (i = 1; i <= n; i++) if (list[i] == top) ok = 1
  if (!ok) {
    printf "%s:%s: includes \"%s\", which %s/ may not use (allowed: %s)\n", file, line, target, dir, may
    bad = 1
    next
  }
  # The floors inside agent/: for its own files, not for its tests.
  if (part[1] == "agent" && goal[1] == "agent") {
    from = (fileSteps > 2) ? part[2] : ""
    to = (goalSteps > 2) ? goal[2] : ""
    fromFloor = (from == "") ? top : floor[from]
    toFloor = (to == "") ? top : floor[to]
    if (from != "" && fromFloor == "") {
      printf "%s:%s: agent/%s/ stands on no floor (add it to AGENT_FLOORS)\n", file, line, from
      bad = 1
    } else if (to != "" && toFloor == "") {
      printf "%s:%s: includes \"%s\", whose agent/%s/ stands on no floor (add it to AGENT_FLOORS)\n", file, line, target, to
      bad = 1
    } else if (from != to && toFloor >= fromFloor) {
      printf "%s:%s: includes \"%s\", which agent/%s/ may not use (agent/%s/ stands on its floor or above)\n", file, line, target, from, to
      bad = 1
    }
  }
}
END { exit bad }'
