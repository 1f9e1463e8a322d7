#!/usr/bin/env bash
# Benchmark of the undo file: /F on a table of 1,000,000 records with one memo
# field, one pointer in 7 a finding of the generator (beyond the end, letters,
# deleted block, or the pointer before repeated; the first three are blanked, so
# 10.7% of the pointers are rewritten), with the undo file and with --no-undo.
#
#   bench/undo.sh
#
# Builds in release mode (the build directory of bench/run.sh), generates the
# table once, then alternates the two runs over fresh copies of the files (the
# copy is not timed), standard output to /dev/null, and prints the medians, the
# ratio, the undo file's size and its entries.  The files live on the disk of
# the data directory, since what the undo file costs is mostly its fdatasync.
#
# Settings (environment):
#   KORVELIN_BENCH_BUILD     build directory        (default: build-bench)
#   KORVELIN_BENCH_DATA      where the tables go    (default: <build>/data)
#   KORVELIN_BENCH_RECORDS   record count           (default: 1000000)
#   KORVELIN_BENCH_REPS      repetitions            (default: 5)
#   KORVELIN_BENCH_KINDS     memo kinds: 3 4 fox    (default: "4 3 fox")
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KORVELIN_BENCH_BUILD:-$ROOT/build-bench}
DATA=${KORVELIN_BENCH_DATA:-$BUILD/data}
RECORDS=${KORVELIN_BENCH_RECORDS:-1000000}
REPS=${KORVELIN_BENCH_REPS:-5}
KINDS=${KORVELIN_BENCH_KINDS:-"4 3 fox"}

say() { printf '%s\n' "$*" >&2; }
mkdir -p "$BUILD" "$DATA"
say "== build ($BUILD, Release)"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKORVELIN_TESTS=OFF -DKORVELIN_BENCH=ON >"$BUILD/undo-build.log" 2>&1
cmake --build "$BUILD" --target korvelin korvelin_bench_gen -j "$(nproc 2>/dev/null || echo 2)" >>"$BUILD/undo-build.log" 2>&1
KORVELIN=$BUILD/app/korvelin
GEN=$BUILD/bench/gen/korvelin_bench_gen

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '| table | --no-undo s | undo file s | ratio (<= 1.25) | records rewritten | undo file bytes | peak KiB, --no-undo / undo file |\n'
printf '|---|---|---|---|---|---|---|\n'
for k in $KINDS; do
    base=$DATA/U${k}_$RECORDS
    ext=DBT
    [[ $k == fox ]] && ext=FPT
    if [[ ! -f $base.stamp ]]; then
        say "== generating $base"
        "$GEN" --kind "$k" --records "$RECORDS" --memo-fields 1 --findings 7 "$base" >"$base.gen.txt"
        touch "$base.stamp"
    fi
    work=$DATA/undo-run
    rm -rf "$work" && mkdir -p "$work"
    with=() without=()
    for ((r = 0; r < REPS; r++)); do
        for mode in undo none; do
            rm -f "$work"/T.*
            cp "$base.DBF" "$work/T.DBF"
            cp "$base.$ext" "$work/T.$ext"
            sync
            extra=()
            [[ $mode == none ]] && extra=(--no-undo)
            start=$(date +%s.%N)
            (cd "$work" && "$KORVELIN" T.DBF /F --quiet "${extra[@]}" >/dev/null)
            end=$(date +%s.%N)
            t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
            if [[ $mode == undo ]]; then
                with+=("$t")
                size=$(stat -c %s "$work/T.DBF.undo")
            else
                without+=("$t")
            fi
        done
    done
    ranges=$( (cd "$work" && rm -f T.*; cp "$base.DBF" T.DBF; cp "$base.$ext" T.$ext;
               "$KORVELIN" T.DBF /F --quiet | grep -c 'Errors in DBF fixed' || true) )
    peak() {   # extra options: the peak resident set in KiB
        (cd "$work" && rm -f T.*; cp "$base.DBF" T.DBF; cp "$base.$ext" T.$ext;
         /usr/bin/time -f %M -o "$work/rss" "$KORVELIN" T.DBF /F --quiet "$@" >/dev/null; cat "$work/rss")
    }
    rss_none=$(peak --no-undo)
    rss_undo=$(peak)
    mw=$(printf '%s\n' "${with[@]}" | median)
    mn=$(printf '%s\n' "${without[@]}" | median)
    ratio=$(awk -v a="$mw" -v b="$mn" 'BEGIN { printf "%.2f", a / b }')
    printf '| %s | %s | %s | %s | %s | %s | %s / %s |\n' "U${k}_$RECORDS" "$mn" "$mw" "$ratio" "$ranges" "$size" \
        "$rss_none" "$rss_undo"
    rm -rf "$work"
done
