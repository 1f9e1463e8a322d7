#!/usr/bin/env bash
# Benchmark of the checker against the floor: the least work any checker must do
# (read the table once, read each memo's block header; bench/floor).
#
#   bench/run.sh
#
# Builds in release mode in its own build directory, generates the tables (or
# reuses those generated before with the same options), then runs, alternating,
# several repetitions of: the floor (mapped, and read through a window), the checker with no switch, /S, /I, /X, /O,
# /I with standard output to a file, the checker with standard error to a file and to a
# pipe, the write of as many bytes as /I's report to a file in pieces of 64 KiB, as the
# checker writes it (what the system takes to store that report, whatever makes it), the floor with one pread per piece (each
# memo's header read with one pread, in table order: the floor of a table whose
# pointers come in no block order), and
# pgdbf's conversion of the same table to SQL where pgdbf is installed and reads the
# table. Standard output goes to /dev/null, standard error too unless
# said otherwise. It prints medians as ratios to the floor measured in the same
# run, the medians in seconds, the peak resident set size of each command
# (/usr/bin/time -v) and its peak anonymous memory (RssAnon of /proc/<pid>/status,
# sampled every 5 ms while it runs).
#
# Two shapes of table: "standard" (K<kind>_<records>: two memo fields, memos of 0
# to 6000 bytes, 5% empty, one planted finding per FINDINGS memos; a shuffled
# dBASE IV table of the largest size) and "short" (S<kind>_<records> and
# S<kind>_<records>_shuffled for every kind: one memo field, memos of 10 to 500
# bytes, a quarter of the fields empty, no planted finding, so that pgdbf reads
# them through).
#
# Settings (environment):
#   KORVELIN_BENCH_BUILD     build directory             (default: build-bench)
#   KORVELIN_BENCH_DATA      where the tables go          (default: <build>/data)
#   KORVELIN_BENCH_SIZES     record counts                (default: "100000 1000000")
#   KORVELIN_BENCH_KINDS     memo file kinds: 3 4 fox     (default: "3 4 fox")
#   KORVELIN_BENCH_REPS      repetitions                  (default: 5)
#   KORVELIN_BENCH_FINDINGS  one planted finding every this many memos, 0 none (default: 100000)
#   KORVELIN_BENCH_MEMORY    small record count for the memory comparison, 0 to skip (default: 10000)
#   KORVELIN_BENCH_HOSTILE   1: also time the long-stretch case of the dBASE III scan (default: 1)
#   KORVELIN_BENCH_PREAD     1: also time the floor with one pread per piece (default: 1)
#   KORVELIN_BENCH_SHUFFLED  1: also a dBASE IV table of the largest size whose records are shuffled,
#                            so the memo pointers come in no block order (default: 1)
#   KORVELIN_BENCH_SHAPES    "standard", "short" or both  (default: "standard short")
#   KORVELIN_BENCH_SHORT_SIZES record counts of the short shape (default: "1000000 5000000")
#   KORVELIN_BENCH_ONLY      a bash regular expression: only the sets whose name matches are made and
#                            timed (default: all)
#   KORVELIN_BENCH_PGDBF     1: also time pgdbf's conversion where it is installed (default: 1)
#   KORVELIN_BENCH_GENERATE_ONLY 1: make the tables and stop (default: 0)
#   KORVELIN_BENCH_OUT       the results as Markdown      (default: <build>/bench-results.md)
#   KORVELIN_BENCH_EXE       the checker to measure       (default: the one built here), for trying a change
#   KORVELIN_BENCH_HEAD      1: build the last commit, exported apart, not the working tree (default: 0)
set -euo pipefail
export LC_ALL=C
unset _BLOCKS

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KORVELIN_BENCH_BUILD:-$ROOT/build-bench}
DATA=${KORVELIN_BENCH_DATA:-$BUILD/data}
SIZES=${KORVELIN_BENCH_SIZES:-"100000 1000000"}
KINDS=${KORVELIN_BENCH_KINDS:-"3 4 fox"}
REPS=${KORVELIN_BENCH_REPS:-5}
FINDINGS=${KORVELIN_BENCH_FINDINGS:-100000}
MEMORY=${KORVELIN_BENCH_MEMORY:-10000}
HOSTILE=${KORVELIN_BENCH_HOSTILE:-1}
PREAD=${KORVELIN_BENCH_PREAD:-1}
SHUFFLED=${KORVELIN_BENCH_SHUFFLED:-1}
OUT=${KORVELIN_BENCH_OUT:-$BUILD/bench-results.md}
SHAPES=${KORVELIN_BENCH_SHAPES:-"standard short"}
SHORT_SIZES=${KORVELIN_BENCH_SHORT_SIZES:-"1000000 5000000"}
ONLY=${KORVELIN_BENCH_ONLY:-}
PGDBF=${KORVELIN_BENCH_PGDBF:-1}
MEMO_FIELDS=2

say() { printf '%s\n' "$*" >&2; }
die() { say "run.sh: $*"; exit 1; }

for tool in cmake awk sort df /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || die "missing $tool"
done
if [[ $PGDBF == 1 ]] && ! command -v pgdbf >/dev/null 2>&1; then
    say "== pgdbf is not installed: its column is left out"
    PGDBF=0
fi
has_shape() { [[ " $SHAPES " == *" $1 "* ]]; }
wanted() { [[ -z $ONLY || $1 =~ $ONLY ]]; }

# ---------------------------------------------------------------------------
# Build.  KORVELIN_BENCH_HEAD=1 builds the last commit (exported apart) instead of the working tree.
SRC=$ROOT
CODE=$BUILD   # the build tree of the programs
COMMIT=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [[ ${KORVELIN_BENCH_HEAD:-0} == 1 ]]; then
    SRC=$BUILD/head-src
    CODE=$BUILD/head-build
    rm -rf "$SRC"
    mkdir -p "$SRC"
    git -C "$ROOT" archive HEAD | tar -x -C "$SRC"
    SOURCE_NOTE="commit $COMMIT"
else
    changed=$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null | awk '{ print $2 }' | tr '\n' ' ')
    SOURCE_NOTE="working tree at commit $COMMIT${changed:+ (uncommitted changes in: ${changed% })}"
fi
say "== build ($BUILD, Release, $SOURCE_NOTE)"
mkdir -p "$BUILD"
if ! { cmake -S "$SRC" -B "$CODE" -DCMAKE_BUILD_TYPE=Release -DKORVELIN_TESTS=OFF -DKORVELIN_BENCH=ON &&
       cmake --build "$CODE" --target korvelin korvelin_bench_gen korvelin_bench_floor \
             -j "$(nproc 2>/dev/null || echo 2)"; } >"$BUILD/bench-build.log" 2>&1; then
    tail -n 30 "$BUILD/bench-build.log" >&2
    die "build failed (log: $BUILD/bench-build.log)"
fi
KORVELIN=${KORVELIN_BENCH_EXE:-$CODE/app/korvelin}
GEN=$CODE/bench/gen/korvelin_bench_gen
FLOOR=$CODE/bench/floor/korvelin_bench_floor
for exe in "$KORVELIN" "$GEN" "$FLOOR"; do [[ -x $exe ]] || die "not built: $exe"; done

mkdir -p "$DATA/run"
WORK=$DATA/run   # the checker's work files (_BLOCKS.*) go to its current directory
TIMES=$WORK/times.txt
: >"$TIMES"

# ---------------------------------------------------------------------------
# Data sets. Name: K<kind>_<records>; a stamp file holds the options they were
# made with and the generator's report.
memo_ext() { [[ $1 == fox ]] && echo FPT || echo DBT; }
kind_of() { local k=${1#?}; echo "${k%%_*}"; }   # the kind in a set's name: K4_1000000 -> 4

need_kib=0
if has_shape standard; then
    for n in $SIZES $MEMORY; do
        [[ $n == 0 ]] && continue
        for k in $KINDS; do
            base=$DATA/K${k}_$n
            [[ -f $base.stamp ]] && continue
            need_kib=$((need_kib + n * 2 * MEMO_FIELDS * 900 / 1024 + n / 8))
        done
    done
    if [[ $SHUFFLED == 1 ]]; then
        n=$(printf '%s\n' $SIZES | sort -n | tail -n 1)
        [[ -f $DATA/K4_${n}_shuffled.stamp ]] ||
            need_kib=$((need_kib + n * 2 * MEMO_FIELDS * 900 / 1024 + n / 8))
    fi
fi
if has_shape short; then
    for n in $SHORT_SIZES; do
        for k in $KINDS; do
            for set in "S${k}_$n" "S${k}_${n}_shuffled"; do
                [[ -f $DATA/$set.stamp ]] || ! wanted "$set" || need_kib=$((need_kib + n * 480 / 1024))
            done
        done
    done
fi
if ((need_kib > 0)); then
    avail=$(df -Pk "$DATA" | awk 'NR == 2 { print $4 }')
    say "== disk: about $((need_kib / 1024)) MiB needed, $((avail / 1024)) MiB free under $DATA"
    ((avail > need_kib + 1048576)) || die "not enough free space under $DATA (set KORVELIN_BENCH_DATA)"
fi

GEN_VERSION=$("$GEN" --version)
generate() {   # base, generator options...
    local base=$1
    shift
    local want="$GEN_VERSION: $*"
    if [[ -f $base.stamp ]] && [[ $(head -n 1 "$base.stamp") == "$want" ]]; then return; fi
    say "== generate $(basename "$base"): $want"
    rm -f "$base.stamp"
    { echo "$want"; "$GEN" "$@" "$base"; } >"$base.stamp.tmp"
    mv "$base.stamp.tmp" "$base.stamp"
}

LARGEST=$(printf '%s\n' $SIZES | sort -n | tail -n 1)
if has_shape standard; then
    for n in $SIZES $MEMORY; do
        [[ $n == 0 ]] && continue
        for k in $KINDS; do
            wanted "K${k}_$n" || [[ $n == "$MEMORY" ]] || continue
            generate "$DATA/K${k}_$n" --kind "$k" --records "$n" --memo-fields "$MEMO_FIELDS" --findings "$FINDINGS"
        done
    done
    if [[ $SHUFFLED == 1 ]] && wanted "K4_${LARGEST}_shuffled"; then
        generate "$DATA/K4_${LARGEST}_shuffled" --kind 4 --records "$LARGEST" --memo-fields "$MEMO_FIELDS" \
            --findings "$FINDINGS" --shuffle
    fi
fi
if has_shape short; then
    for n in $SHORT_SIZES; do
        for k in $KINDS; do
            if wanted "S${k}_$n"; then
                generate "$DATA/S${k}_$n" --kind "$k" --records "$n" --memo-fields 1 --mix short --findings 0
            fi
            if wanted "S${k}_${n}_shuffled"; then
                generate "$DATA/S${k}_${n}_shuffled" --kind "$k" --records "$n" --memo-fields 1 --mix short \
                    --findings 0 --shuffle
            fi
        done
    done
fi
if [[ ${KORVELIN_BENCH_GENERATE_ONLY:-0} == 1 ]]; then
    say "== tables made"
    exit 0
fi
if [[ $HOSTILE == 1 ]]; then
    generate "$DATA/HOSTILE" --kind 3 --records 20000 --memo-fields 1 --hostile 20971520
    generate "$DATA/CLEAN20M" --kind 3 --records 20000 --memo-fields 1 --memo-length 1000
fi

# ---------------------------------------------------------------------------
# Timing. One line per run in $TIMES: set, command, seconds.
now() { printf '%s' "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

# argv_of NAME TABLE MEMO: sets ARGV to the command line of one command of the list.
argv_of() {
    local name=$1 table=$2 memo=$3
    case $name in
        floor)       ARGV=("$FLOOR" "$table" "$memo") ;;
        floor-read)  ARGV=("$FLOOR" --mode read "$table" "$memo") ;;
        floor-pread) ARGV=("$FLOOR" --mode pread "$table" "$memo") ;;
        none | err-file | err-pipe) ARGV=("$KORVELIN" "$table") ;;
        S | I | X | O) ARGV=("$KORVELIN" "$table" "/$name") ;;
        I-file) ARGV=("$KORVELIN" "$table" /I) ;;
        write) ARGV=(dd if=/dev/zero bs=64K count="${REPORT_BYTES[$table]}" iflag=count_bytes status=none) ;;
        pgdbf) ARGV=(pgdbf -m "$memo" "$table") ;;
        *) die "unknown command $name" ;;
    esac
}

# run_cmd NAME TABLE MEMO: runs one command of the list; standard output to
# /dev/null, standard error to /dev/null, or to a file or a pipe as named.
run_cmd() {
    argv_of "$@"
    case $1 in
        err-file) "${ARGV[@]}" >/dev/null 2>"$WORK/stderr.txt" ;;
        err-pipe) "${ARGV[@]}" 2>&1 >/dev/null | cat >/dev/null ;;
        I-file)   "${ARGV[@]}" >"$WORK/stdout.txt" 2>/dev/null ;;
        write)    "${ARGV[@]}" >"$WORK/written.txt" ;;
        *)        "${ARGV[@]}" >/dev/null 2>/dev/null ;;
    esac
}

COMMANDS="floor floor-read none S I I-file write X O err-file err-pipe"
declare -A REPORT_BYTES   # of /I's report, by table
[[ $PREAD == 1 ]] && COMMANDS="$COMMANDS floor-pread"
[[ $PGDBF == 1 ]] && COMMANDS="$COMMANDS pgdbf"
read -r -a CMDS <<<"$COMMANDS"

# Checks a set once: the checker's summary against the generator's expectation
# and the floor's counts.
check_set() {   # set, table, memo
    local set=$1 table=$2 memo=$3 stamp=${2%.DBF}.stamp
    local out want_memos want_blocks got_memos got_blocks floor
    out=$(cd "$WORK" && "$KORVELIN" "$table" 2>/dev/null) || die "$set: the checker failed (status $?)"
    want_memos=$(awk -F': ' '/expected +# of memos/ { print $2 }' "$stamp")
    want_blocks=$(awk -F': ' '/expected +blocks used/ { print $2 }' "$stamp")
    got_memos=$(awk -F': ' '/# of memos/ { print $2 }' <<<"$out")
    got_blocks=$(awk -F': ' '/blocks used/ { print $2 }' <<<"$out")
    floor=$("$FLOOR" "$table" "$memo")
    REPORT_BYTES[$table]=$(cd "$WORK" && "$KORVELIN" "$table" /I 2>/dev/null | wc -c)
    if [[ $got_memos != "$want_memos" || $got_blocks != "$want_blocks" ]]; then
        say "WARNING $set: checker counts $got_memos memos, $got_blocks blocks; generator expects $want_memos, $want_blocks"
    fi
    if [[ $floor != "memos $want_memos blocks $want_blocks "* ]]; then
        say "WARNING $set: floor says '$floor'; generator expects $want_memos memos, $want_blocks blocks"
    fi
}

time_set() {   # set, table, memo
    local set=$1 table=$2 memo=$3 rep i j name t0 t1 cmds=()
    check_set "$set" "$table" "$memo"
    cat "$table" "$memo" >/dev/null   # warm the file cache
    run_cmd none "$table" "$memo"
    # pgdbf only where it reads the table through (it stops at a memo it cannot read)
    for name in "${CMDS[@]}"; do
        if [[ $name == pgdbf ]] && ! (cd "$WORK" && run_cmd pgdbf "$table" "$memo"); then
            say "== pgdbf does not read $set through: left out there"
            continue
        fi
        cmds+=("$name")
    done
    say "== time $set ($REPS repetitions of ${#cmds[@]} commands)"
    for ((rep = 0; rep < REPS; ++rep)); do
        for ((i = 0; i < ${#cmds[@]}; ++i)); do
            j=$(((i + rep) % ${#cmds[@]}))   # each repetition starts one command later
            name=${cmds[$j]}
            t0=$(now)
            (cd "$WORK" && run_cmd "$name" "$table" "$memo") || die "$set: $name failed"
            t1=$(now)
            echo "$set $name $(elapsed "$t0" "$t1")" >>"$TIMES"
        done
    done
}

# Peak resident set size in KiB of one command.
peak_kib() {   # name, table, memo
    argv_of "$@"
    (cd "$WORK" && /usr/bin/time -v -o "$WORK/time.txt" "${ARGV[@]}" >/dev/null 2>/dev/null) ||
        die "$1 on $2 failed under /usr/bin/time"
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt"
}

# Peak anonymous memory in KiB of one command: RssAnon of /proc/<pid>/status, read
# every 5 ms while it runs (mapped file pages are the page cache's and not counted).
peak_anon_kib() {   # name, table, memo
    argv_of "$@"
    local pid peak=0 key value _
    cd "$WORK"
    "${ARGV[@]}" >/dev/null 2>/dev/null &
    pid=$!
    local running=1
    while ((running)); do
        running=0
        while read -r key value _; do
            # a process that has ended (a zombie, Z) holds no memory and lists no RssAnon
            if [[ $key == State: && $value != Z ]]; then running=1; fi
            if [[ $key == RssAnon: ]] && ((value > peak)); then peak=$value; fi
        done 2>/dev/null <"/proc/$pid/status" || true   # gone once the shell has reaped it
        ((running)) && sleep 0.005
    done
    wait "$pid" || die "$1 on $2 failed while its memory was sampled"
    cd - >/dev/null
    echo "$peak"
}

median() {   # set, name
    awk -v s="$1" -v n="$2" '$1 == s && $2 == n { print $3 }' "$TIMES" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) printf "%.4f", v[(NR + 1) / 2];
                                  else printf "%.4f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The floor of a set: the cheaper median of its two ways, and which one that is.
floor_of() { awk -v a="$(median "$1" floor)" -v b="$(median "$1" floor-read)" 'BEGIN { printf "%.4f", (b < a) ? b : a }'; }
floor_way() { awk -v a="$(median "$1" floor)" -v b="$(median "$1" floor-read)" 'BEGIN { print (b < a) ? "read" : "mmap" }'; }
ratio() {
    [[ $1 =~ ^[0-9.]+$ && $2 =~ ^[0-9.]+$ ]] || { echo "-"; return; }
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'
}

SETS=()
if has_shape standard; then
    for n in $SIZES; do
        for k in $KINDS; do SETS+=("K${k}_$n"); done
    done
    [[ $SHUFFLED == 1 ]] && SETS+=("K4_${LARGEST}_shuffled")
fi
if has_shape short; then
    for n in $SHORT_SIZES; do
        for k in $KINDS; do SETS+=("S${k}_$n" "S${k}_${n}_shuffled"); done
    done
fi
selected=()
for set in "${SETS[@]}"; do
    if wanted "$set"; then selected+=("$set"); fi
done
SETS=("${selected[@]}")
for set in "${SETS[@]}"; do
    k=$(kind_of "$set")
    time_set "$set" "$DATA/$set.DBF" "$DATA/$set.$(memo_ext "$k")"
done

# ---------------------------------------------------------------------------
# Peak memory: every command on the largest sets, and no switch and /X on the
# small memory sets.
declare -A PEAK ANON
# The table of one memory figure (PEAK or ANON) per set and command.
memory_table() {
    local -n figures=$1
    echo
    echo '| table | floor | no switch | /S | /I | /X | /O |'
    echo '|---|---|---|---|---|---|---|'
    for set in "${MEMSETS[@]}"; do
        printf '| %s |' "$set"
        for name in floor none S I X O; do printf ' %s |' "${figures[$set.$name]}"; done
        echo
    done
}
MEMSETS=("${SETS[@]}")
if [[ $MEMORY != 0 ]] && has_shape standard; then
    for k in $KINDS; do MEMSETS+=("K${k}_$MEMORY"); done
fi
say "== peak memory"
for set in "${MEMSETS[@]}"; do
    k=$(kind_of "$set")
    base=$DATA/$set
    for name in floor none S I X O; do
        PEAK[$set.$name]=$(peak_kib "$name" "$base.DBF" "$base.$(memo_ext "$k")")
        ANON[$set.$name]=$(peak_anon_kib "$name" "$base.DBF" "$base.$(memo_ext "$k")")
    done
done

# The long-stretch case: time of the checker on it over its time on a clean memo file of the same size.
hostile_line=""
if [[ $HOSTILE == 1 ]]; then
    say "== time the long stretch without a terminator"
    cat "$DATA/HOSTILE.DBF" "$DATA/HOSTILE.DBT" "$DATA/CLEAN20M.DBF" "$DATA/CLEAN20M.DBT" >/dev/null
    for ((rep = 0; rep < REPS; ++rep)); do
        for set in HOSTILE CLEAN20M; do
            t0=$(now)
            (cd "$WORK" && run_cmd none "$DATA/$set.DBF" "$DATA/$set.DBT") || die "$set failed"
            t1=$(now)
            echo "$set none $(elapsed "$t0" "$t1")" >>"$TIMES"
        done
    done
    h=$(median HOSTILE none)
    c=$(median CLEAN20M none)
    hostile_line="Long stretch (20,000 pointers into 20 MiB without a 0x1A): $h s; clean memo file of the same size: $c s; ratio $(ratio "$h" "$c") (target: at most 3)."
fi

# ---------------------------------------------------------------------------
# Report.
{
    echo "Each figure is a median of $REPS runs divided by the floor's median in the same run (warm file cache)."
    echo "The floor is the cheaper of its two ways: the table and memo file mapped (mmap), or the memo file read"
    echo "through a 1 MiB window (read). Standard output to /dev/null; standard error to /dev/null except in the"
    echo "two stderr columns."
    echo
    printf '| table | floor s | floor way | no switch | /S | /I | /I to a file | /X | /O | stderr to file | stderr to pipe |'
    [[ $PREAD == 1 ]] && printf ' floor, pread per piece |'
    [[ $PGDBF == 1 ]] && printf ' pgdbf |'
    echo
    printf '|---|---|---|---|---|---|---|---|---|---|---|'
    [[ $PREAD == 1 ]] && printf '%s' '---|'
    [[ $PGDBF == 1 ]] && printf '%s' '---|'
    echo
    for set in "${SETS[@]}"; do
        f=$(floor_of "$set")
        printf '| %s | %s | %s |' "$set" "$f" "$(floor_way "$set")"
        for name in none S I I-file X O err-file err-pipe; do printf ' %s |' "$(ratio "$(median "$set" "$name")" "$f")"; done
        [[ $PREAD == 1 ]] && printf ' %s |' "$(ratio "$(median "$set" floor-pread)" "$f")"
        [[ $PGDBF == 1 ]] && printf ' %s |' "$(ratio "$(median "$set" pgdbf)" "$f")"
        echo
    done
    echo
    echo "Medians in seconds:"
    echo
    printf '| table |'
    for name in "${CMDS[@]}"; do printf ' %s |' "$name"; done
    echo
    printf '|---|'
    for _ in "${CMDS[@]}"; do printf '%s' '---|'; done
    echo
    for set in "${SETS[@]}"; do
        printf '| %s |' "$set"
        for name in "${CMDS[@]}"; do printf ' %s |' "$(median "$set" "$name")"; done
        echo
    done
    echo
    echo "Targets, from the same medians:"
    echo
    printf '| table | no switch / floor (<= 1.5; shuffled <= 2) | /S / no switch (<= 1) | /X / no switch (<= 1.3; shuffled <= 2) | /O / no switch (<= 1.6) | /I to a file / no switch (<= 1.6) | (/I to a file - write) / no switch | stderr file / null (<= 1.10) | stderr pipe / null (<= 1.10) |'
    [[ $PREAD == 1 ]] && printf ' no switch / pread floor |'
    [[ $PGDBF == 1 ]] && printf ' no switch / pgdbf (< 1) |'
    echo
    printf '|---|---|---|---|---|---|---|---|---|'
    [[ $PREAD == 1 ]] && printf '%s' '---|'
    [[ $PGDBF == 1 ]] && printf '%s' '---|'
    echo
    for set in "${SETS[@]}"; do
        none=$(median "$set" none)
        printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |' "$set" "$(ratio "$none" "$(floor_of "$set")")" \
            "$(ratio "$(median "$set" S)" "$none")" "$(ratio "$(median "$set" X)" "$none")" \
            "$(ratio "$(median "$set" O)" "$none")" "$(ratio "$(median "$set" I-file)" "$none")" \
            "$(ratio "$(awk -v a="$(median "$set" I-file)" -v b="$(median "$set" write)" 'BEGIN { printf "%.4f", a - b }')" "$none")" \
            "$(ratio "$(median "$set" err-file)" "$none")" "$(ratio "$(median "$set" err-pipe)" "$none")"
        [[ $PREAD == 1 ]] && printf ' %s |' "$(ratio "$none" "$(median "$set" floor-pread)")"
        [[ $PGDBF == 1 ]] && printf ' %s |' "$(ratio "$none" "$(median "$set" pgdbf)")"
        echo
    done
    echo
    echo "A dash: not measured (pgdbf stops on a table it cannot read through, such as a dBASE IV memo file"
    echo "or one with a planted finding)."
    echo
    echo "Peak resident set size, KiB (/usr/bin/time -v):"
    memory_table PEAK
    if [[ $MEMORY != 0 ]]; then
        echo
        echo "Growth of the peak from $MEMORY records to each larger table (target: within 1024 KiB):"
        echo
        echo '| table | no switch KiB | /X KiB |'
        echo '|---|---|---|'
        for set in "${SETS[@]}"; do
            [[ $set == K* ]] || continue
            k=$(kind_of "$set")
            small=K${k}_$MEMORY
            printf '| %s | %+d | %+d |\n' "$set" "$((PEAK[$set.none] - PEAK[$small.none]))" \
                "$((PEAK[$set.X] - PEAK[$small.X]))"
        done
    fi
    echo
    echo "Peak anonymous memory, KiB (RssAnon of /proc/<pid>/status, sampled every 5 ms; target: at most 16384):"
    memory_table ANON
    small_short=$(printf '%s\n' $SHORT_SIZES | sort -n | head -n 1)
    if has_shape short && [[ $small_short != "$(printf '%s\n' $SHORT_SIZES | sort -n | tail -n 1)" ]]; then
        echo
        echo "Growth of the peak anonymous memory from $small_short records of the short shape (target: flat):"
        echo
        echo '| table | no switch KiB | /X KiB | /O KiB |'
        echo '|---|---|---|---|'
        for set in "${SETS[@]}"; do
            [[ $set == S* && $set != S*_${small_short} && $set != S*_${small_short}_shuffled ]] || continue
            k=$(kind_of "$set")
            small=S${k}_$small_short
            [[ $set == *_shuffled ]] && small=${small}_shuffled
            [[ -n ${ANON[$small.none]:-} ]] || continue
            printf '| %s | %+d | %+d | %+d |\n' "$set" "$((ANON[$set.none] - ANON[$small.none]))" \
                "$((ANON[$set.X] - ANON[$small.X]))" "$((ANON[$set.O] - ANON[$small.O]))"
        done
    fi
    if [[ -n $hostile_line ]]; then
        echo
        echo "$hostile_line"
    fi
    echo
    echo "Data sets:"
    echo
    for set in "${SETS[@]}"; do
        printf -- '- %s: %s\n' "$set" "$(sed -n '3,3p' "$DATA/$set.stamp" | sed 's/^memo file *//')"
    done
    echo
    echo "Checker built from the $SOURCE_NOTE${KORVELIN_BENCH_EXE:+; measured: $KORVELIN_BENCH_EXE}."
    echo "Machine: $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo); $(uname -sr)."
} >"$OUT"
cat "$OUT"
say "== written to $OUT"
