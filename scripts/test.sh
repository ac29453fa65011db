#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the unit tests again under the
# address and undefined-behaviour sanitizers. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

# Runs ctest in a build folder with the given options. A case that fails is run once more on its
# own and the log names it: a failure that comes back fails the run; one that does not is reported
# as flaky for the next look, not hidden.
run_tests() {
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure "$@") && return 0
  echo "test.sh: FLAKY OR FAILING in $dir, running the failed cases once more:" >&2
  cat "$dir/Testing/Temporary/LastTestsFailed.log" >&2 || true
  (cd "$dir" && ctest --output-on-failure --rerun-failed --timeout 900)
}

# Runs every test program of a build as one process, as a developer runs it: whole, shuffled (the
# seed is printed, so a failing order can be replayed with --gtest_random_seed) and repeated twice.
# Each case leaves the process as it found it, so all three pass; any failure fails the run. The
# programs come from the build's list (test_programs.txt, written by hl_add_tests), so a new test
# program joins without being named here.
run_whole_programs() {
  local dir logs failed=0 program label seed name
  dir=$(cd "$1" && pwd)  # the programs run from there, so the logs' folder must not be relative
  logs=$dir/whole-runs
  mkdir -p "$logs"
  while read -r program label; do
    [[ -n $program ]] || continue
    name=$(basename "$program")
    seed=$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))
    for args in "" "--gtest_shuffle --gtest_random_seed=$seed" "--gtest_repeat=2"; do
      echo "test.sh: $name (one process${args:+, $args})"
      # shellcheck disable=SC2086  # the options are words of their own
      if ! (cd "$dir" && timeout 1800 "$program" --gtest_brief=1 $args >"$logs/$name.log" 2>&1); then
        cat "$logs/$name.log" >&2
        echo "test.sh: FAILED: $name run as one process${args:+ with $args}" >&2
        failed=1
      fi
    done
  done <"$dir/test_programs.txt"
  return $failed
}

# Tests make real users named hltest_<pid>_<n>; a run that was killed leaves its users behind. Those
# whose process is gone are removed, so the machine's user list does not grow from run to run.
remove_left_test_users() {
  local name pid
  for name in $(getent passwd | cut -d: -f1 | grep -E '^hltest_[0-9]+_[0-9]+$' || true); do
    pid=${name#hltest_}
    pid=${pid%%_*}
    [[ -d /proc/$pid ]] || userdel -r "$name" >/dev/null 2>&1 || true
  done
}

remove_left_test_users
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
run_tests build -j"$jobs" --timeout 600
run_whole_programs build

# The sanitizer build runs the unit tests; benchmarks are left out of it.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHL_SANITIZE=address,undefined -DHL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan -j"$jobs" --timeout 900 -L unit

# The concurrency tests (the client task contract; a stop from another thread while a script runs;
# the process area's reaper and job hand-off) once more under the thread sanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DHL_SANITIZE=thread -DHL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target handlers_common_tests handlers_script_tests \
  platform_process_tests platform_process_child
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure --timeout 900 -L tsan)
