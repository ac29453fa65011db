#!/usr/bin/env bash
# The main job end to end in a fresh machine-state root: builds, registers the library with
# `hearthline register`, hands the script handler a task through COM with `hearthline run`, and shows
# the result values and the agent log records the run wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the main job runs: the agent, the library, the output proxy and the agent's own modules.
bash scripts/build.sh hearthline Hearthline QamAgentDesktop QamPowerService QamTransport >/dev/null

export HEARTHLINE_ROOT=$(mktemp -d /tmp/hearthline-demo-XXXXXX)
bin=build/bin

"$bin/hearthline" register
echo "== registered: $("$bin/hearthline" reg query 'HKCR\Zenvar.ScriptTaskAgent\CurVer')"

task="$HEARTHLINE_ROOT/task.xml"
# The script prints to both streams and ends with a code the task lists as success; the handler
# collects what it printed and reports it with the exit code.
cat > "$task" <<'XML'
<script>
  <scriptText>echo "hello from a Hearthline script task, running as $(id -un)"
echo "and a line on standard error" &gt;&amp;2
exit 3</scriptText>
  <scriptExtension>sh</scriptExtension>
  <scriptCommandLine>/bin/sh "!s"</scriptCommandLine>
  <scriptAdvanced collectOutput="true" useReturnCodeToSucceed="true" returnCodeToSucceed="0,3" />
</script>
XML
# A task the handler cannot read reports its failure in the result values.
echo '<script><scriptExtension>sh</scriptExtension><scriptCommandLine>/bin/sh "!s"</scriptCommandLine></script>' > "$HEARTHLINE_ROOT/broken.xml"

for t in "$task" "$HEARTHLINE_ROOT/broken.xml"; do
  echo "== hearthline run --json $(basename "$t")"
  status=0
  "$bin/hearthline" run --json "$t" || status=$?
  echo "(exit status $status)"
done

"$bin/hearthline" log "Hearthline demo finished"
log="$HEARTHLINE_ROOT/var/lib/Tollan/Tollan Agent/Logs/Agent.log"
echo "== $log"
cat "$log"
echo
