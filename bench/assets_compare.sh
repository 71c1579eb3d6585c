#!/usr/bin/env bash
# What --assets costs beside the conversion it checks: a data folder of FILES
# files (default 100,000: the resources the books name, most of them, and
# filler in folders of 1,000, a third of it with Japanese names in UTF-8) and
# BOOKS realistic books of 16 to 48 KiB (default 2,000). Times, as medians of
# RUNS runs pinned to the CPUs of BENCH_CPUS (default 0-7), timed by
# bench/timed (to the microsecond; a failing status, which --assets gives
# when something is missing, leaves the figures as they are):
#   the check alone   one small book against the data folder: reading it
#   --check           the books previewed, without and with --assets (a
#                     preview stops at a book's first difference; with
#                     --assets it reads every book to its end, for its
#                     resources)
#   watched           the same with --resources on both sides: a conversion
#                     that is watched tag by tag reads every book whole and
#                     takes no shortcut that would hide a tag, so this
#                     difference is the check's own cost
#   in place          the books converted on a fresh copy, without and with
# and prints the check's cost (the difference) beside the conversion's, in
# wall seconds and in processor seconds (user and system, which the disk's
# waits of a conversion in place do not blur), with the peak memory of each
# run.
#   bench/assets_compare.sh [BOOKS] [FILES] [JOBS] [RUNS]   (defaults: 2000, 100000, nproc, 5)
# The trees are written under build-bench/, on the same disk as the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
books=${1:-2000}
files=${2:-100000}
jobs=${3:-$(nproc)}
runs=${4:-5}
source "$root/bench/common.sh"

bench_build bookconv generate_book timed
bookconv="$build/bookconv"

work=$(mktemp -d -p "$build" assets-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The books: the generator's mix, each of its own seed and size.
mkdir "$work/master"
for ((i = 0; i < books; ++i)); do
    chapter="$work/master/ch$((i / 100))"
    mkdir -p "$chapter"
    "$build/bench/generate_book" $((16384 + (i * 7919) % 32768)) "$chapter/book$i.txt" realistic $((i + 1))
done

# The data folder: every resource the generator names but one in ten, in the
# letter case of a Windows copy, and the music as .ogg files; then filler.
data="$work/data"
mkdir -p "$data/BLIVA_TE/Y77" "$data/BLIVA_TE/WAV"
named=0
for ((n = 10; n < 90; ++n)); do
    ((n % 10 == 3)) && continue
    touch "$data/BLIVA_TE/Y77/Chara_$n.y77" "$data/BLIVA_TE/Y77/BG$n.Y77" \
        "$data/BLIVA_TE/Y77/face_$n.Y77" "$data/BLIVA_TE/WAV/se$n.wav"
    named=$((named + 4))
done
for title in 波音 夕凪 "Crimson gate" 灰色の鳥 眠る丘 遠雷 "glass rain" 時々の空 砂の城 \
    "Harbor lights" 窓辺 夜汽車 芽吹き; do
    touch "$data/BLIVA_TE/$title.ogg"
    named=$((named + 1))
done
filler=$((files - named))
for ((folder = 0; folder * 1000 < filler; ++folder)); do
    dir="$data/BLIVA_TE/EV/e$folder"
    mkdir -p "$dir"
    count=$((filler - folder * 1000 < 1000 ? filler - folder * 1000 : 1000))
    (cd "$dir" && for ((k = 0; k < count; ++k)); do
        if ((k % 3 == 0)); then printf 'イベント_%04d.Y77\0' "$k"; else printf 'EV%04d.Y77\0' "$k"; fi
    done | xargs -0 touch)
done
echo "$(find "$data" -type f | wc -l) files in the data folder," \
    "$books books of $(du -sb "$work/master" | cut -f1) bytes, $jobs jobs, median of $runs runs"

fresh_tree() {
    rm -rf "$work/tree"
    cp -r "$work/master" "$work/tree"
    sync
}
pin=(taskset -c "${BENCH_CPUS:-0-7}")
# Appends "WALL CPU KIB" of a command run in $work to the file $1.
measure() {
    local into=$1
    shift
    (cd "$work" && "$build/bench/timed" "$work/time" "${pin[@]}" "$@") || true
    awk '{ printf "%s %.6f %s\n", $1, $2 + $3, $4 }' "$work/time" >>"$into"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { cut -d' ' -f1 "$work/$1" | median; }
processor() { cut -d' ' -f2 "$work/$1" | median; }
memory() { cut -d' ' -f3 "$work/$1" | sort -n | tail -1; }

mkdir -p "$work/one"
cp "$root/examples/sample-book.txt" "$work/one/book.txt"
for name in alone check check-assets watched watched-assets place place-assets; do : >"$work/$name"; done
# Each pair in turn the other way round, so that neither gains by its place.
check_pair() {
    measure "$work/check$1" "$bookconv" -q -r -j "$jobs" --check $2 tree
    measure "$work/watched$1" "$bookconv" -q -r -j "$jobs" --check --resources $2 tree
}
place_pair() {
    fresh_tree
    measure "$work/place$1" "$bookconv" -q -r -j "$jobs" $2 tree
}
fresh_tree
for ((run = 0; run < runs; ++run)); do
    measure "$work/alone" "$bookconv" -q --check --assets=data one/book.txt
    if ((run % 2 == 0)); then order=("" "-assets"); else order=("-assets" ""); fi
    for side in "${order[@]}"; do check_pair "$side" "${side:+--assets=data}"; done
    for side in "${order[@]}"; do place_pair "$side" "${side:+--assets=data}"; done
done
# The lines of a run with --assets: what was found missing.
(cd "$work" && "$bookconv" -q -r --check --assets=data tree 2>"$work/err") || true
missing=$(grep -c 'resource not found' "$work/err" || true)

report() {
    local label=$1 without=$2 with=$3
    awk -v l="$label" -v a="$(seconds "$without")" -v b="$(seconds "$with")" \
        -v pa="$(processor "$without")" -v pb="$(processor "$with")" \
        -v ma="$(memory "$without")" -v mb="$(memory "$with")" 'BEGIN {
        printf "  %-9s conversion %6.3f s wall %6.3f s cpu %5.1f MiB | with --assets %6.3f s wall %6.3f s cpu %5.1f MiB\n",
            l, a, pa, ma / 1024, b, pb, mb / 1024
        printf "  %-9s the check: %+.3f s wall (%.0f%% of the conversion), %+.3f s cpu (%.0f%%)\n",
            "", b - a, (a > 0 ? 100 * (b - a) / a : 0), pb - pa, (pa > 0 ? 100 * (pb - pa) / pa : 0) }'
}
awk -v s="$(seconds alone)" -v p="$(processor alone)" -v m="$(memory alone)" \
    'BEGIN { printf "  the data folder read, one small book checked: %.3f s wall, %.3f s cpu, %.1f MiB\n", s, p, m / 1024 }'
report "--check" check check-assets
report "watched" watched watched-assets
report "in place" place place-assets
echo "  $missing resources reported missing"
