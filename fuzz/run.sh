#!/usr/bin/env bash
# Builds the fuzz target through CMake with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for the given number of seconds (default 120).  Exits
# non-zero when the build fails or the fuzzer finds anything.
#
#   fuzz/run.sh [seconds]
#   FUZZ_WORKERS=4 fuzz/run.sh 3600     several fuzzing processes at once
#   KORVELIN_FUZZ_MODE=fork fuzz/run.sh  each input in a forked child (slower)
#
# Each input runs in-process (see fuzz/korvelin_fuzz.cpp), from the state a new
# process has; fuzz/state_check.sh first checks that the harness knows every
# global of the program.  Leak detection is on: a fatal report unwinds the run
# like any other end, so a block still held after an input is a finding.
# Work files go to fuzz/out/ (or $FUZZ_OUT; not committed): the build, the growing corpus and
# any crashing input (fuzz/out/artifacts/).  The committed seeds in fuzz/corpus/
# and the inputs that once found a fault, fuzz/regressions/, are read every run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
workers=${FUZZ_WORKERS:-1}
out=${FUZZ_OUT:-fuzz/out}
mkdir -p "$out/corpus" "$out/artifacts"

# The fuzz target and the whole checker under it, built by CMake with clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in $out/build.
echo "fuzz: building"
cmake -S . -B "$out/build" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DKORVELIN_FUZZ=ON \
      -DKORVELIN_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build "$out/build" --target korvelin_fuzz -j "$(nproc 2>/dev/null || echo 2)" >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log" >&2
  echo "fuzz: build failed (log: $out/build.log)" >&2
  exit 1
}
fuzzer="$out/build/fuzz/korvelin_fuzz"

fuzz/state_check.sh

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:exitcode=77:abort_on_error=0:quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:exitcode=77}

corpora=("$out/corpus" fuzz/corpus)
[ -d fuzz/regressions ] && corpora+=(fuzz/regressions)
rm -f "$out"/artifacts/*
args=(-max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -detect_leaks=1
      -dict=fuzz/korvelin.dict -artifact_prefix="$out/artifacts/" -print_final_stats=1)
[ "$workers" -gt 1 ] && args+=(-fork="$workers")

echo "fuzz: running for $seconds s"
set +e
"$fuzzer" "${args[@]}" "${corpora[@]}" 2>&1 | tee "$out/last.log" | grep -v '^#[0-9]*.*\(NEW\|REDUCE\|pulse\)'
status=${PIPESTATUS[0]}
set -e
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/last.log" | grep -o '[0-9]*$' | tail -1 || true)
# With several workers the last progress line carries the count.
[ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$out/last.log" | tail -1 | tr -d '#' || true)
echo "fuzz: status $status, ${runs:-?} executions in $seconds s"
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$out/artifacts")" ]; then
  echo "fuzz: FINDING; inputs in $out/artifacts/:"
  ls -l "$out/artifacts/"
  exit 1
fi
