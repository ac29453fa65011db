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
for target in $targets; do
  "$build/bin/$target" --benchmark_format=console --benchmark_out_format=json \
    --benchmark_out="$results/$target.json" "$@"
done

python3 - "$results" <<'PY'
import glob, json, sys

print()
print(f"{'benchmark':<34} {'items/s':>14} {'baseline items/s':>18} {'cost ratio':>11}")
for path in sorted(glob.glob(sys.argv[1] + "/*.json")):
    runs = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        runs[b["run_name"].split("/")[0]] = b.get("items_per_second", 0.0)
    for name, rate in runs.items():
        if name.endswith("_Baseline"):
            continue
        base = runs.get(name + "_Baseline")
        if not base or not rate:
            print(f"{name:<34} {rate:>14.0f} {'(none)':>18}")
            continue
        # How many times the baseline the same work costs.
        print(f"{name:<34} {rate:>14.0f} {base:>18.0f} {base / rate:>10.2f}x")
PY
