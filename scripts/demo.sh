#!/usr/bin/env bash
# The main job end to end in a fresh machine-state root: builds, then writes records to the agent
# log with `hearthline log` and shows the log file they landed in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null

export HEARTHLINE_ROOT=$(mktemp -d /tmp/hearthline-demo-XXXXXX)
bin=build/bin
"$bin/hearthline" log "Hearthline demo: a record at information level"
"$bin/hearthline" log --severity 1 --source demo "Hearthline demo: an error record with <markup> & ]]> inside"
log="$HEARTHLINE_ROOT/var/lib/Tollan/Tollan Agent/Logs/Agent.log"
echo "== $log"
cat "$log"
echo
