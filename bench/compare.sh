#!/usr/bin/env bash
# Times the whole bookconv process on a generated book beside the floor (the
# least work an in-place converter must do: bench/floor.cpp), beside copying
# the same file (cp, then sync of the copy) and beside unix2dos converting it,
# alternating the four, and prints the medians and ratios (bookconv / floor is
# the headline); then peak memory and how time and memory grow with the book.
#   bench/compare.sh [MIB] [RUNS]          (defaults: 256 MiB, 5 runs each)
# Books are written under build-bench/, on the same disk as the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-256}
runs=${2:-5}
build="$root/build-bench"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKCONV_BENCHMARKS=ON \
    -DBOOKCONV_TESTS=OFF >/dev/null
cmake --build "$build" --target bookconv generate_book floor -j "$(nproc)" >/dev/null
# What the comparison needs besides the build; it installs nothing itself.
missing=()
command -v unix2dos >/dev/null || missing+=("unix2dos (Debian: dos2unix)")
[[ -x /usr/bin/time ]] || missing+=("/usr/bin/time (Debian: time)")
if ((${#missing[@]})); then
    printf 'compare: missing: %s\n' "${missing[@]}" >&2
    exit 2
fi

work=$(mktemp -d -p "$build" compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
bookconv="$build/bookconv"
book="$work/master.txt"
"$build/bench/generate_book" $((mib << 20)) "$book"
bytes=$(stat -c %s "$book")

# Prints "wall user sys peak_kib" of a command.
measure() {
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>&1
    cat "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_bookconv() {
    cp "$book" "$work/book.txt" && sync "$work/book.txt"
    (cd "$work" && measure "$bookconv" book.txt)
}
run_floor() {
    cp "$book" "$work/floor.txt" && sync "$work/floor.txt"
    measure "$build/bench/floor" "$work/floor.txt"
}
run_cp_sync() {
    rm -f "$work/copy.txt"
    measure sh -c "cp '$book' '$work/copy.txt' && sync '$work/copy.txt'"
}
run_unix2dos() {
    cp "$book" "$work/u2d.txt" && sync "$work/u2d.txt"
    measure unix2dos -q "$work/u2d.txt"
}

echo "book: $bytes bytes ($mib MiB), generated; $runs runs each, alternating"
: >"$work/bookconv.times" >"$work/floor.times" >"$work/cp.times" >"$work/u2d.times"
for ((i = 0; i < runs; i++)); do
    run_bookconv >>"$work/bookconv.times"
    run_floor >>"$work/floor.times"
    run_cp_sync >>"$work/cp.times"
    run_unix2dos >>"$work/u2d.times"
done

wall() { awk '{ print $1 }' "$1" | median; }
cpu() { awk '{ print $2 + $3 }' "$1" | median; }
printf '%-10s %10s %10s\n' "" "wall s" "cpu s"
for name in bookconv floor cp u2d; do
    printf '%-10s %10s %10s\n' "$name" "$(wall "$work/$name.times")" "$(cpu "$work/$name.times")"
done
awk -v b="$(wall "$work/bookconv.times")" -v c="$(wall "$work/cp.times")" \
    -v f="$(wall "$work/floor.times")" -v fc="$(cpu "$work/floor.times")" \
    -v bc="$(cpu "$work/bookconv.times")" -v uc="$(cpu "$work/u2d.times")" 'BEGIN {
    printf "wall time, bookconv / floor:       %.2f (target at most 1.0)\n", b / f
    printf "cpu time, bookconv / floor:        %.2f (target at most 1.3)\n", bc / fc
    printf "wall time, bookconv / (cp + sync): %.2f\n", b / c
    printf "cpu time, bookconv / unix2dos:     %.3f\n", bc / uc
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
