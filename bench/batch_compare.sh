#!/usr/bin/env bash
# Times bookconv over a whole scenario of small books: `bookconv -r -j N`
# against the `find | xargs -P N` recipe and against one process per book, on
# a fresh copy of the tree each run, then `bookconv -r -j N` again on the
# converted tree (every book unchanged), and `bookconv -r` with no -j (a job for
# each processor of the pin). Alternates the runs and prints medians
# and ratios. Pinned to the CPUs of BENCH_CPUS (default 0-7). With
# BASELINE=path/to/bookconv, another build's -r -j N runs in the same rounds.
#   bench/batch_compare.sh [BOOKS] [JOBS] [RUNS]   (defaults: 2000, nproc, 5)
# The trees are written under build-bench/, on the same disk as the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
books=${1:-2000}
jobs=${2:-$(nproc)}
runs=${3:-5}
source "$root/bench/common.sh"

bench_build bookconv timed
bookconv="$build/bookconv"

work=$(mktemp -d -p "$build" batch-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The bundled sample book, in chapters of 100 books.
mkdir "$work/master"
bench_book_tree "$work/master" "$books"

fresh_tree() {
    rm -rf "$work/tree"
    cp -r "$work/master" "$work/tree"
    sync
}
# Prints the wall seconds of a command run in $work.
pin=(taskset -c "${BENCH_CPUS:-0-7}")
baseline=${BASELINE:-}
measure() {
    (cd "$work" && "$build/bench/timed" "$work/time" "${pin[@]}" "$@") || true
    awk '{ print $1 }' "$work/time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }
# The ratios of two files' times, run by run (the runs of one round side by side).
paired() { paste "$work/$1" "$work/$2" | awk '{ print ($2 > 0 ? $1 / $2 : 0) }'; }

for name in batch default xargs each again base; do : >"$work/$name"; done
for ((run = 0; run < runs; ++run)); do
    fresh_tree
    measure "$bookconv" -q -r -j "$jobs" tree >>"$work/batch"
    measure "$bookconv" -q -r -j "$jobs" tree >>"$work/again"
    fresh_tree
    measure "$bookconv" -q -r tree >>"$work/default"
    if [[ -n $baseline ]]; then
        fresh_tree
        measure "$baseline" -q -r -j "$jobs" tree >>"$work/base"
    fi
    fresh_tree
    measure sh -c "find tree -name '*.txt' -print0 | xargs -0 -n 1 -P $jobs '$bookconv' >/dev/null" >>"$work/xargs"
    fresh_tree
    measure sh -c "find tree -name '*.txt' | while read -r book; do '$bookconv' \"\$book\"; done >/dev/null" >>"$work/each"
done

batch=$(median <"$work/batch")
default=$(median <"$work/default")
again=$(median <"$work/again")
xargs=$(median <"$work/xargs")
each=$(median <"$work/each")
echo "$books books of $(stat -c %s "$root/examples/sample-book.txt") bytes, $jobs jobs, median of $runs runs (wall seconds)"
printf '  bookconv -r -j %-3s        %6.3f\n' "$jobs" "$batch"
printf '  bookconv -r (no -j)      %6.3f   (%.2fx the batch; as many jobs as the pin has CPUs)\n' "$default" "$(ratio "$default" "$batch")"
printf '  find | xargs -P %-3s       %6.3f   (%.2fx the batch; paired %.2fx, %s; target at least 3)\n' \
    "$jobs" "$xargs" "$(ratio "$xargs" "$batch")" "$(paired xargs batch | median)" \
    "$(paired xargs batch | spread)"
printf '  one process per book     %6.3f   (%.2fx the batch)\n' "$each" "$(ratio "$each" "$batch")"
printf '  again, all unchanged     %6.3f   (the first run is %.1fx this)\n' "$again" "$(ratio "$batch" "$again")"
if [[ -n $baseline ]]; then
    base=$(median <"$work/base")
    printf '  baseline -r -j %-3s        %6.3f   (%.2fx the batch; paired %.2fx, %s)\n' "$jobs" "$base" \
        "$(ratio "$base" "$batch")" "$(paired base batch | median)" "$(paired base batch | spread)"
fi
