#!/usr/bin/env bash
# Peak memory and time of `bookconv --diff` on one large generated book,
# beside `--check` on the same book: the diff reads the book and its
# conversion front to back once, holding only windows of lines, and must not
# grow with the book. The realistic mix changes a line here and there; the
# tag-dense mix changes nearly every line, so its hunks are as long as the
# book (they wait in an unnamed temporary file in $TMPDIR, or /tmp).
#   bench/diff_memory.sh [MIB]          (default: 2048 MiB)
# Books are written under build-bench/, on the same disk as the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-2048}
source "$root/bench/common.sh"

bench_build bookconv generate_book
[[ -x /usr/bin/time ]] || { echo "diff_memory: missing: /usr/bin/time (Debian: time)" >&2; exit 2; }

work=$(mktemp -d -p "$build" diff-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
printf '%-28s %10s %10s %14s\n' "$mib MiB book" "peak KiB" "seconds" "diff bytes"
for mix in realistic dense; do
    "$build/bench/generate_book" $((mib << 20)) "$work/book.txt" "$mix" 1 >/dev/null
    for option in --check --diff; do
        /usr/bin/time -q -f '%M %e' -o "$work/time" "$build/bookconv" "$option" "$work/book.txt" \
            >"$work/out" 2>/dev/null || true
        read -r peak seconds <"$work/time"
        printf '%-28s %10s %10s %14s\n' "$mix $option" "$peak" "$seconds" "$(stat -c %s "$work/out")"
    done
    rm -f "$work/book.txt" "$work/out"
done
