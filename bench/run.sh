#!/usr/bin/env bash
# Builds every benchmark in bench/ (optimised), runs them, and prints each figure next to its
# baseline from the same run: a benchmark X_Baseline is the baseline of X.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHL_BUILD_BENCH=ON >/dev/null
targets=$(sed -n 's/^add_executable(\(bench_[A-Za-z0-9_]*\).*/\1/p' bench/CMakeLists.txt)
cmake --build "$build" -j2 --target $targets >/dev/null

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
# Benchmarks run several times are interleaved in a random order, so that a figure and its baseline
# meet the same bursts of other work on the machine.
for target in $targets; do
  "$build/bin/$target" --benchmark_format=console --benchmark_out_format=json \
    --benchmark_out="$results/$target.json" --benchmark_enable_random_interleaving=true "$@"
done

python3 - "$results" <<'PY'
import glob, json, os, sys

# The cost ratio each figure should stay within, and the peak memory of the collecting process.
goals = {
    "BM_Collect64MB": 2.0,
    "BM_TrivialScriptTaskInProcess": 1.5,
    "BM_TrivialScriptTask": 3.0,
    "BM_LogRecord_OneProcess": 1.3,
    "BM_LogRecord_FourProcesses": 1.3,
}
memory_goals_mib = {"BM_Collect64MB": 192}

print()
print(f"{'benchmark':<32} {'items/s':>14} {'baseline items/s':>17} {'cost ratio':>11} {'goal':>7}")
memory = []
for path in sorted(glob.glob(sys.argv[1] + "/*.json")):
    # A program whose benchmarks the filter left out writes nothing.
    if os.path.getsize(path) == 0:
        continue
    runs, peaks, medians = {}, {}, {}
    for b in json.load(open(path))["benchmarks"]:
        name = b["run_name"].split("/")[0]
        # A benchmark run several times is taken at its median; its peak memory is the largest seen.
        if b.get("run_type", "iteration") != "iteration":
            if b.get("aggregate_name") == "median":
                medians[name] = b.get("items_per_second", 0.0)
            continue
        runs[name] = b.get("items_per_second", 0.0)
        if "peak_MiB" in b:
            peaks[name] = max(peaks.get(name, 0.0), b["peak_MiB"])
    runs.update(medians)
    for name, rate in runs.items():
        if name.endswith("_Baseline"):
            continue
        goal = f"<={goals[name]:.1f}x" if name in goals else ""
        base = runs.get(name + "_Baseline")
        if not base or not rate:
            print(f"{name:<32} {rate:>14.0f} {'(none)':>17} {'':>11} {goal:>7}")
            continue
        # How many times the baseline the same work costs.
        print(f"{name:<32} {rate:>14.0f} {base:>17.0f} {base / rate:>10.2f}x {goal:>7}")
    memory += peaks.items()
if memory:
    print()
    print(f"{'peak memory of the process':<32} {'MiB':>14} {'goal':>17}")
    for name, peak in memory:
        goal = f"<={memory_goals_mib[name]} MiB" if name in memory_goals_mib else ""
        print(f"{name:<32} {peak:>14.1f} {goal:>17}")
PY
