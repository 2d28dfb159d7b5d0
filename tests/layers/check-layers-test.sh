#!/usr/bin/env bash
# The layer check names each breaking include with its file and line, passes
# a clean tree and leaves system and test-support includes alone.
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$tree"/common/sub "$tree"/engine "$tree"/agent "$tree"/tray "$tree"/tests/engine
printf '#include <string>\n#include "common/util/Utility.h"\n' >"$tree/common/sub/ok.h"
printf '#include "common/a.h"\n#include "engine/b.h"\n#include "agent/c.h"\n' >"$tree/agent/ok.cpp"
printf '#include "tests/support/TempDir.h"\n#include "engine/b.h"\n' >"$tree/tests/engine/ok.cpp"
"$check" "$tree" >"$tree/out" || fail "clean tree refused: $(cat "$tree/out")"
[[ ! -s $tree/out ]] || fail "clean tree gave output: $(cat "$tree/out")"

printf '#pragma once\n#include "engine/filemodel/TransferMode.h"\n' >"$tree/common/sub/bad.h"
printf '#include "common/a.h"\n  #  include "tray/t.h"\n' >"$tree/engine/bad.cpp"
printf '#include "agent/c.h"\n' >"$tree/tray/bad.cpp"
printf '#include "agent/c.h"\n' >"$tree/tests/engine/bad.cpp"
if "$check" "$tree" >"$tree/out"; then fail "breaking includes passed"; fi
for expected in 'common/sub/bad.h:2: includes "engine/filemodel/TransferMode.h"' \
                'engine/bad.cpp:2: includes "tray/t.h"' \
                'tray/bad.cpp:1: includes "agent/c.h"' \
                'tests/engine/bad.cpp:1: includes "agent/c.h"'; do
  grep -qF "$expected" "$tree/out" || fail "not named: $expected; got: $(cat "$tree/out")"
done
[[ $(wc -l <"$tree/out") -eq 4 ]] || fail "named more than the breaks: $(cat "$tree/out")"

# The agent's floors: a folder uses lower floors only, never a peer or one above.
rm -f "$tree"/common/sub/bad.h "$tree"/engine/bad.cpp "$tree"/tray/bad.cpp "$tree"/tests/engine/bad.cpp
mkdir -p "$tree"/agent/httpkit "$tree"/agent/traylink "$tree"/agent/webpage "$tree"/agent/command "$tree"/agent/elsewhere \
         "$tree"/tests/agent/httpkit
printf '#include "agent/httpkit/Kit.h"\n' >"$tree/agent/httpkit/Kit.cpp"
printf '#include "agent/httpkit/Kit.h"\n#include "agent/traylink/Link.h"\n#include "engine/b.h"\n' >"$tree/agent/webpage/Page.cpp"
printf '#include "agent/webpage/Page.h"\n#include "agent/startup/Routes.h"\n' >"$tree/tests/agent/httpkit/KitTest.cpp"
"$check" "$tree" >"$tree/out" || fail "floors kept but refused: $(cat "$tree/out")"
printf '#include "agent/webpage/Page.h"\n' >"$tree/agent/traylink/Link.cpp"
printf '#include "agent/command/Command.h"\n' >"$tree/agent/webpage/Peer.cpp"
printf '#include "agent/httpkit/Kit.h"\n' >"$tree/agent/elsewhere/Loose.cpp"
if "$check" "$tree" >"$tree/out"; then fail "floor breaks passed"; fi
for expected in 'agent/traylink/Link.cpp:1: includes "agent/webpage/Page.h"' \
                'agent/webpage/Peer.cpp:1: includes "agent/command/Command.h"' \
                'agent/elsewhere/Loose.cpp:1: agent/elsewhere/ stands on no floor'; do
  grep -qF "$expected" "$tree/out" || fail "not named: $expected; got: $(cat "$tree/out")"
done
[[ $(wc -l <"$tree/out") -eq 3 ]] || fail "named more than the floor breaks: $(cat "$tree/out")"
echo "layer check names every break"
