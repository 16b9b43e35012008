#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time.
#   fuzz/run.sh [seconds]   seconds per target, 30 by default
# Environment: E2V_FUZZ_BUILD  build directory (default: build-fuzz in the repo)
#              E2V_FUZZ_JOBS   parallel fuzzing processes per target (default 1)
#              E2V_FUZZ_TARGETS  targets to run (default: differential_small differential session
#                                batch_lookup reader)
# New inputs go to <build>/corpus/<target>; the seeds in fuzz/corpus are only
# read.  The fuzzer's log is <build>/fuzz-<target>.log; its summary is shown.
# A crash or a mismatch leaves its input in <build>/artifacts/<target> and
# makes the script fail.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
build="${E2V_FUZZ_BUILD:-$repo/build-fuzz}"
jobs="${E2V_FUZZ_JOBS:-1}"

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DE2V_FUZZ=ON -DE2V_SANITIZE=ON \
  -DE2V_TESTS=OFF -DE2V_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets="${E2V_FUZZ_TARGETS:-differential_small differential session batch_lookup reader}"
cmake --build "$build" -j "$(nproc)" --target $(printf '%s_fuzz ' $targets)

status=0
for target in $targets; do
  # The small differential target shares the large one's seeds and
  # dictionary; its inputs, and so its files, stay within a few KiB.
  seeds="${target%_small}"
  max_len=8192
  [ "$target" = "$seeds" ] || max_len=2048
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  log="$build/fuzz-$target.log"
  echo "== $target: $seconds s, log in $log"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
        -dict="$repo/fuzz/$seeds.dict" -artifact_prefix="$artifacts" -print_final_stats=1)
  if [ "$jobs" -gt 1 ]; then
    args+=(-jobs="$jobs" -workers="$jobs")
  fi
  if (cd "$build" && "$build/fuzz/${target}_fuzz" "${args[@]}" "$corpus" "$repo/fuzz/corpus/$seeds" \
        </dev/null >"$log" 2>&1); then
    # With several jobs each worker logs to fuzz-<n>.log in the build directory.
    grep -hE '^(Done|stat::)' "$log" "$build"/fuzz-[0-9]*.log 2>/dev/null || true
  else
    tail -n 60 "$log"
    echo "== $target: FAILED, reproducer in $artifacts" >&2
    status=1
  fi
done
exit $status
