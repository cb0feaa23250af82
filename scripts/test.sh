#!/usr/bin/env bash
# The project's test command: installs what is missing, builds a Debug tree with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test in it, runs the
# threaded tests again under ThreadSanitizer, builds a Release tree and runs every benchmark
# once briefly, and runs each fuzz target briefly over its seed corpus. Exits non-zero on the
# first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# A fixed seed and count of runs keep this stage repeatable; longer campaigns are run by hand.
fuzz_runs=${FUZZ_RUNS:-30000}
build=${BUILD_ROOT:-build}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
export GTEST_COLOR=no

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B "$build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKRB_SANITIZE="address;undefined" -DKRB_WERROR=ON >/dev/null
cmake --build "$build/asan" -j "$jobs"
ctest --test-dir "$build/asan" -j "$jobs" --output-on-failure

echo "== ThreadSanitizer (tests labelled threads)"
cmake -S . -B "$build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKRB_SANITIZE=thread -DKRB_WERROR=ON -DKRB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build/tsan" -j "$jobs" --target threads_tests
# Kernels with high mmap randomisation break the ThreadSanitizer runtime; run without it.
setarch "$(uname -m)" -R ctest --test-dir "$build/tsan" -L threads -j "$jobs" --output-on-failure \
  --no-tests=ignore

echo "== Release build, every benchmark once briefly"
# The optimised build reports warnings the Debug trees do not; the smoke run catches a
# benchmark that no longer runs. Timings here mean nothing: measure by hand (README).
cmake -S . -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRB_WERROR=ON >/dev/null
cmake --build "$build/release" -j "$jobs"
shopt -s nullglob
for bench in "$build"/release/bench/bench_*; do
  [[ -f "$bench" && -x "$bench" ]] || continue
  echo "-- ${bench##*/}"
  log=$(mktemp)
  # KRB_BENCH_QUICK asks the benchmarks for their smallest inputs; a skipped benchmark
  # prints "ERROR OCCURRED" but still exits 0.
  if ! KRB_BENCH_QUICK=1 "$bench" --benchmark_min_time=0.01 --benchmark_repetitions=1 \
      --benchmark_color=false >"$log" 2>&1 || grep -q "ERROR OCCURRED" "$log"; then
    cat "$log"
    echo "${bench##*/} failed"
    exit 1
  fi
  rm -f "$log"
done

echo "== libFuzzer targets, ${fuzz_runs} runs each"
CC=clang CXX=clang++ cmake -S . -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKRB_FUZZ=ON -DKRB_WERROR=ON >/dev/null
cmake --build "$build/fuzz" -j "$jobs"
for target in "$build"/fuzz/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  work=$(mktemp -d)
  seeds=fuzz/corpus/$name
  [[ -d "$seeds" ]] || seeds=""
  echo "-- $name"
  "$target" -seed=1 -runs="$fuzz_runs" -max_total_time=120 -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$work/" "$work" $seeds 2>"$work.log" \
    || { tail -n 60 "$work.log"; echo "fuzz_$name failed; inputs kept in $work"; exit 1; }
  rm -rf "$work" "$work.log"
done

echo "all test stages passed"
