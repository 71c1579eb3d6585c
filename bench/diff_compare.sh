#!/usr/bin/env bash
# Times `bookconv --diff` against `bookconv --check` over a whole scenario of
# small books (the tree bench/batch_compare.sh makes: the bundled sample book,
# in chapters of 100), side by side: each run of one is paired with a run of
# the other, alternating which goes first, both pinned to the same CPUs; prints
# the medians and the median of the paired ratios, at one job and at N jobs.
#   bench/diff_compare.sh [BOOKS] [JOBS] [RUNS]   (defaults: 2000, nproc, 11)
# Neither run changes the tree, so one copy serves every run. The tree is
# written under build-bench/, on the same disk as the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
books=${1:-2000}
jobs=${2:-$(nproc)}
runs=${3:-11}
source "$root/bench/common.sh"

command -v taskset >/dev/null || { echo "diff_compare: missing: taskset (Debian: util-linux)" >&2; exit 2; }
bench_build bookconv
bookconv="$build/bookconv"

work=$(mktemp -d -p "$build" diff-XXXXXX)
trap 'rm -rf "$work"' EXIT
bench_book_tree "$work/tree" "$books"
sync

# Prints the wall seconds of bookconv with the given options over the tree,
# on CPUs 0 to $cpus-1, its output to a file in $work (as through a pipe).
# Timed by the shell's clock to the microsecond: a run takes a few hundredths.
measure() {
    local cpus=$1 start end
    shift
    cd "$work"
    start=$EPOCHREALTIME
    taskset -c "0-$((cpus - 1))" "$bookconv" "$@" -r tree >"$work/out" 2>/dev/null || true
    end=$EPOCHREALTIME
    cd - >/dev/null
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "$books books of $(stat -c %s "$root/examples/sample-book.txt") bytes, every one would change;" \
    "median of $runs paired runs (wall seconds)"
for j in 1 "$jobs"; do
    cpus=$j
    rm -f "$work/check" "$work/diff" "$work/ratio"
    for ((run = 0; run < runs; ++run)); do
        if ((run % 2 == 0)); then
            check=$(measure "$cpus" --check -j "$j")
            diff=$(measure "$cpus" --diff -j "$j")
        else
            diff=$(measure "$cpus" --diff -j "$j")
            check=$(measure "$cpus" --check -j "$j")
        fi
        echo "$check" >>"$work/check"
        echo "$diff" >>"$work/diff"
        awk -v d="$diff" -v c="$check" 'BEGIN { printf "%.4f\n", (c > 0 ? d / c : 0) }' >>"$work/ratio"
    done
    printf '  -j %-3s --check %8.4f   --diff %8.4f   --diff / --check %.2f (median of the pairs)\n' \
        "$j" "$(median <"$work/check")" "$(median <"$work/diff")" "$(median <"$work/ratio")"
done
printf '  the diff of the tree: %s bytes\n' "$(stat -c %s "$work/out")"
