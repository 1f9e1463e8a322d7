#!/usr/bin/env bash
# Benchmark of --salvage: what the salvage adds to a check, against one read of
# the memo file.
#
#   bench/salvage.sh
#
# Builds in release mode (the build directory of bench/run.sh), generates the
# tables of bench/run.sh's sizes and kinds (or reuses them), and makes one more
# set: a copy of the largest dBASE IV table whose every tenth record has its
# memo pointers blanked, beside its memo file (a hard link), so that a tenth of
# the memos are orphans the salvage writes out.  Then it runs, alternating:
# one read of the memo file (dd with 1 MiB reads into memory, to /dev/null), the
# checker with no switch, and
# the checker with --salvage into a fresh directory (removed between runs, not
# timed).  Standard output and standard error go to /dev/null.  It prints the
# medians of the elapsed and of the CPU seconds, the cost of the salvage
# (--salvage minus no switch) as a multiple of one read of the memo file, and
# the peak resident set size with and without it.
#
# Settings (environment), as for bench/run.sh:
#   KORVELIN_BENCH_BUILD, KORVELIN_BENCH_DATA, KORVELIN_BENCH_KINDS, KORVELIN_BENCH_REPS,
#   KORVELIN_BENCH_FINDINGS, KORVELIN_BENCH_EXE
#   KORVELIN_BENCH_SALVAGE_SIZE  record count (default: 1000000)
#   KORVELIN_BENCH_OUT           the results as Markdown (default: <build>/bench-salvage.md)
set -euo pipefail
export LC_ALL=C
unset _BLOCKS

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KORVELIN_BENCH_BUILD:-$ROOT/build-bench}
DATA=${KORVELIN_BENCH_DATA:-$BUILD/data}
KINDS=${KORVELIN_BENCH_KINDS:-"3 4 fox"}
REPS=${KORVELIN_BENCH_REPS:-5}
FINDINGS=${KORVELIN_BENCH_FINDINGS:-100000}
N=${KORVELIN_BENCH_SALVAGE_SIZE:-1000000}
OUT=${KORVELIN_BENCH_OUT:-$BUILD/bench-salvage.md}
MEMO_FIELDS=2

say() { printf '%s\n' "$*" >&2; }
die() { say "salvage.sh: $*"; exit 1; }
for tool in cmake awk sort dd python3 /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || die "missing $tool"
done

COMMIT=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
say "== build ($BUILD, Release, working tree at commit $COMMIT)"
mkdir -p "$BUILD"
if ! { cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKORVELIN_TESTS=OFF -DKORVELIN_BENCH=ON &&
       cmake --build "$BUILD" --target korvelin korvelin_bench_gen -j "$(nproc 2>/dev/null || echo 2)"; } \
       >"$BUILD/bench-build.log" 2>&1; then
    tail -n 30 "$BUILD/bench-build.log" >&2
    die "build failed (log: $BUILD/bench-build.log)"
fi
KORVELIN=${KORVELIN_BENCH_EXE:-$BUILD/app/korvelin}
GEN=$BUILD/bench/gen/korvelin_bench_gen
mkdir -p "$DATA/run"
WORK=$DATA/run
TIMES=$WORK/salvage-times.txt
: >"$TIMES"

memo_ext() { [[ $1 == fox ]] && echo FPT || echo DBT; }
GEN_VERSION=$("$GEN" --version)
generate() {   # base, generator options... (the same stamps as bench/run.sh)
    local base=$1
    shift
    local want="$GEN_VERSION: $*"
    if [[ -f $base.stamp ]] && [[ $(head -n 1 "$base.stamp") == "$want" ]]; then return; fi
    say "== generate $(basename "$base"): $want"
    rm -f "$base.stamp"
    { echo "$want"; "$GEN" "$@" "$base"; } >"$base.stamp.tmp"
    mv "$base.stamp.tmp" "$base.stamp"
}
for k in $KINDS; do
    generate "$DATA/K${k}_$N" --kind "$k" --records "$N" --memo-fields "$MEMO_FIELDS" --findings "$FINDINGS"
done

# The orphan set: the dBASE IV table with every tenth record's pointers blank.
ORPH=$DATA/ORPH4_$N
generate "$DATA/K4_$N" --kind 4 --records "$N" --memo-fields "$MEMO_FIELDS" --findings "$FINDINGS"
if [[ ! -f $ORPH.DBF || $ORPH.DBF -ot $DATA/K4_$N.stamp ]]; then
    say "== make $(basename "$ORPH")"
    rm -f "$ORPH.DBF" "$ORPH.DBT"
    ln "$DATA/K4_$N.DBT" "$ORPH.DBT" 2>/dev/null || ln -s "$DATA/K4_$N.DBT" "$ORPH.DBT"
    python3 - "$DATA/K4_$N.DBF" "$ORPH.DBF" <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
count, hlen, rlen = struct.unpack_from("<IHH", data, 4)
# The memo fields, from the descriptors: type 'M', their offsets in the record.
fields, at, off = [], 32, 1
while data[at] != 0x0D:
    length = data[at + 16]
    if data[at + 11] == ord("M"):
        fields.append((off, length))
    off += length
    at += 32
for r in range(0, count, 10):
    base = hlen + r * rlen
    for o, n in fields:
        data[base + o:base + o + n] = b" " * n
open(sys.argv[2], "wb").write(data)
EOF
fi

now() { printf '%s' "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
# run_cmd NAME TABLE MEMO: one command; its CPU seconds (user + system) go to $WORK/cpu.txt.
run_cmd() {
    local argv
    case $1 in
        read) argv=(dd if="$3" of=/dev/null bs=1M) ;;
        none) argv=("$KORVELIN" "$2") ;;
        salvage) argv=("$KORVELIN" "$2" --salvage "$WORK/SALVAGED") ;;
    esac
    /usr/bin/time -f "%U %S" -o "$WORK/cpu.txt" "${argv[@]}" >/dev/null 2>/dev/null
}
CMDS=(read none salvage)
SETS=()
time_set() {   # set, table, memo
    local set=$1 table=$2 memo=$3 rep i j name t0 t1
    SETS+=("$set")
    cat "$table" "$memo" >/dev/null
    rm -rf "$WORK/SALVAGED"
    (cd "$WORK" && run_cmd salvage "$table" "$memo")
    SALVAGED[$set]=$(wc -l <"$WORK/SALVAGED/salvage.jsonl")
    say "== time $set (${SALVAGED[$set]} memo(s) salvaged)"
    for ((rep = 0; rep < REPS; ++rep)); do
        for ((i = 0; i < ${#CMDS[@]}; ++i)); do
            j=$(((i + rep) % ${#CMDS[@]}))
            name=${CMDS[$j]}
            rm -rf "$WORK/SALVAGED"
            t0=$(now)
            (cd "$WORK" && run_cmd "$name" "$table" "$memo") || die "$set: $name failed"
            t1=$(now)
            echo "$set $name $(elapsed "$t0" "$t1")" >>"$TIMES"
            echo "$set $name-cpu $(awk '{ printf "%.3f", $1 + $2 }' "$WORK/cpu.txt")" >>"$TIMES"
        done
    done
    PEAK[$set.none]=$(cd "$WORK" && /usr/bin/time -v "$KORVELIN" "$table" 2>&1 >/dev/null |
                      awk -F': ' '/Maximum resident set size/ { print $2 }')
    rm -rf "$WORK/SALVAGED"
    PEAK[$set.salvage]=$(cd "$WORK" && /usr/bin/time -v "$KORVELIN" "$table" --salvage "$WORK/SALVAGED" 2>&1 >/dev/null |
                         awk -F': ' '/Maximum resident set size/ { print $2 }')
    rm -rf "$WORK/SALVAGED"
}
declare -A PEAK SALVAGED
for k in $KINDS; do
    time_set "K${k}_$N" "$DATA/K${k}_$N.DBF" "$DATA/K${k}_$N.$(memo_ext "$k")"
done
time_set "ORPH4_$N" "$ORPH.DBF" "$ORPH.DBT"

median() {   # set, name
    awk -v s="$1" -v n="$2" '$1 == s && $2 == n { print $3 }' "$TIMES" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.4f", v[(NR + 1) / 2]; else printf "%.4f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
{
    echo "Made by \`bench/salvage.sh\` ($REPS repetitions, $N records, $MEMO_FIELDS memo fields, one planted finding"
    echo "per $FINDINGS memos) on $(date -u '+%Y-%m-%d at %H:%M UTC'), working tree at commit $COMMIT."
    echo
    echo "Elapsed seconds (medians), and the cost of the salvage (--salvage minus no switch) as a multiple of"
    echo "one read of the memo file; then the same in CPU seconds (user + system)."
    echo
    echo "| table | memo file bytes | salvaged | one read s | no switch s | --salvage s | cost / one read (<= 1) | CPU: one read | no switch | --salvage | cost / one read | peak KiB no switch | peak KiB --salvage |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    for set in "${SETS[@]}"; do
        k=${set#K}; k=${k#ORPH}; k=${k%%_*}
        memo=$DATA/$set.$(memo_ext "$k")
        r=$(median "$set" read) a=$(median "$set" none) b=$(median "$set" salvage)
        cost=$(awk -v a="$a" -v b="$b" -v r="$r" 'BEGIN { printf "%.2f", (b - a) / r }')
        rc=$(median "$set" read-cpu) ac=$(median "$set" none-cpu) bc=$(median "$set" salvage-cpu)
        costc=$(awk -v a="$ac" -v b="$bc" -v r="$rc" 'BEGIN { if (r > 0) printf "%.2f", (b - a) / r; else print "nan" }')
        echo "| $set | $(stat -L -c %s "$memo") | ${SALVAGED[$set]} | $r | $a | $b | $cost | $rc | $ac | $bc | $costc | ${PEAK[$set.none]} | ${PEAK[$set.salvage]} |"
    done
} | tee "$OUT"
