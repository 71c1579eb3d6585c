#!/usr/bin/env bash
# Times the whole bookconv process beside the floor (the least work an
# in-place converter must do: bench/floor.cpp) on three generated books: a
# realistic one, one of tags only (dense), and a converted book that is left
# unchanged; beside copying the book (cp, then sync of the copy) and unix2dos
# converting it. The runs alternate, pinned to six CPUs (BENCH_CPU, default 2-7:
# the program's five threads for a large book and the kernel's writeback beside
# them; the floor has one thread and takes one of them), and each ratio is the median of the ratios of the pairs run one after the
# other, which the changing speed of a shared machine moves far less than the
# times themselves; the spread of those ratios (lowest-highest) says how noisy
# the run was. With BASELINE=path/to/bookconv, another build runs in the same
# rounds and its ratio to the floor is printed too. Then peak memory and how
# time and memory grow with the book.
#   bench/compare.sh [MIB] [RUNS]          (defaults: 256 MiB, 5 runs each)
# Books are written under build-bench/, on the same disk as the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-256}
runs=${2:-5}
source "$root/bench/common.sh"

bench_build bookconv generate_book floor timed
# What the comparison needs besides the build; it installs nothing itself.
missing=()
command -v unix2dos >/dev/null || missing+=("unix2dos (Debian: dos2unix)")
if ((${#missing[@]})); then
    printf 'compare: missing: %s\n' "${missing[@]}" >&2
    exit 2
fi

work=$(mktemp -d -p "$build" compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
bookconv="$build/bookconv"
cpu=${BENCH_CPU:-2-7}
pin=(taskset -c "$cpu")
baseline=${BASELINE:-}

# Prints "wall user sys peak_kib" of a command (bench/timed.cpp: to the microsecond).
measure() {
    "$build/bench/timed" "$work/time" "${pin[@]}" "$@" || true
    cat "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }

# A fresh copy of `master`, on disk, then the program on it, in $work.
run_on() {
    local master=$1 copy=$2
    shift 2
    cp "$master" "$work/$copy" && sync "$work/$copy"
    (cd "$work" && measure "$@" "$copy")
}

"$build/bench/generate_book" $((mib << 20)) "$work/realistic.txt"
"$build/bench/generate_book" $((mib << 20)) "$work/dense.txt" dense
cp "$work/realistic.txt" "$work/unchanged.txt"
(cd "$work" && "$bookconv" -q unchanged.txt)

for kind in realistic dense unchanged; do
    book="$work/$kind.txt"
    echo "$kind book: $(stat -c %s "$book") bytes, $runs rounds, alternating, on CPUs $cpu"
    : >"$work/pairs"
    for ((i = 0; i < runs; i++)); do
        read -r bw bu bs bm < <(run_on "$book" book.txt "$bookconv")
        read -r fw fu fs fm < <(run_on "$book" floor.txt "$build/bench/floor")
        ow=0 ou=0 os=0
        [[ -n $baseline ]] && read -r ow ou os om < <(run_on "$book" base.txt "$baseline")
        echo "$bw $bu $bs $bm $fw $fu $fs $ow $ou $os" >>"$work/pairs"
    done
    col() { awk "{ print $1 }" "$work/pairs" | median; }
    ratios() { awk "{ print ($1) / ($2) }" "$work/pairs"; }
    printf '  %-10s wall %6.3f s  cpu %6.3f s  peak %6d KiB\n' bookconv "$(col '$1')" \
        "$(col '$2 + $3')" "$(col '$4')"
    printf '  %-10s wall %6.3f s  cpu %6.3f s\n' floor "$(col '$5')" "$(col '$6 + $7')"
    printf '  bookconv / floor: wall %.2f (%s), cpu %.2f (%s)\n' "$(ratios '$1' '$5' | median)" \
        "$(ratios '$1' '$5' | spread)" "$(ratios '$2 + $3' '$6 + $7' | median)" \
        "$(ratios '$2 + $3' '$6 + $7' | spread)"
    if [[ -n $baseline ]]; then
        printf '  baseline / floor: wall %.2f (%s), cpu %.2f (%s)\n' \
            "$(ratios '$8' '$5' | median)" "$(ratios '$8' '$5' | spread)" \
            "$(ratios '$9 + $10' '$6 + $7' | median)" "$(ratios '$9 + $10' '$6 + $7' | spread)"
        printf '  bookconv / baseline: wall %.2f, cpu %.2f\n' "$(ratios '$1' '$8' | median)" \
            "$(ratios '$2 + $3' '$9 + $10' | median)"
    fi
    case $kind in
        realistic) echo "  targets: wall at most 0.65 the floor's on all processors, cpu at most 1.3 on one" ;;
        dense) echo "  target: wall at most 1.0 the floor's" ;;
        unchanged) echo "  target: cpu at most 1.0 the floor's" ;;
    esac
done

book="$work/realistic.txt"
: >"$work/cp.times" >"$work/u2d.times" >"$work/b.times"
for ((i = 0; i < runs; i++)); do
    run_on "$book" book.txt "$bookconv" >>"$work/b.times"
    rm -f "$work/copy.txt"
    measure sh -c "cp '$book' '$work/copy.txt' && sync '$work/copy.txt'" >>"$work/cp.times"
    run_on "$book" u2d.txt unix2dos -q >>"$work/u2d.times"
done
wall() { awk '{ print $1 }' "$1" | median; }
cpus() { awk '{ print $2 + $3 }' "$1" | median; }
awk -v b="$(wall "$work/b.times")" -v c="$(wall "$work/cp.times")" \
    -v bc="$(cpus "$work/b.times")" -v uc="$(cpus "$work/u2d.times")" 'BEGIN {
    printf "realistic, wall time, bookconv / (cp + sync): %.2f\n", b / c
    printf "realistic, cpu time, bookconv / unix2dos:     %.3f\n", bc / uc
}'
echo
echo "growth with the size of the book (one run each; peak resident memory):"
printf '%12s %10s %10s %12s\n' "bytes" "wall s" "cpu s" "peak KiB"
for size in 1024 16384 262144 1048576 16777216 67108864 268435456; do
    "$build/bench/generate_book" "$size" "$work/book.txt"
    generated=$(stat -c %s "$work/book.txt")
    read -r w u s m < <(cd "$work" && measure "$bookconv" book.txt)
    printf '%12s %10s %10s %12s\n' "$generated" "$w" "$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')" "$m"
done
