#!/usr/bin/env bash
# Peak memory of a check of one generated tag-dense book (every few bytes a
# tag, most of them resource tags) with the report, the resource list, both
# and neither, at -j 1, and of eight books of an eighth of the size at -j 8:
# the report and the list must not grow with the books.
#   bench/report_memory.sh [MIB]          (default: 256 MiB)
# Books are written under build-bench/, on the same disk as the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-256}
source "$root/bench/common.sh"

bench_build bookconv generate_book
if [[ ! -x /usr/bin/time ]]; then
    echo "report_memory: missing: /usr/bin/time (Debian: time)" >&2
    exit 2
fi

work=$(mktemp -d -p "$build" memory-XXXXXX)
trap 'rm -rf "$work"' EXIT
book="$work/dense.txt"
"$build/bench/generate_book" $((mib << 20)) "$book" dense 1 >/dev/null
"$build/bench/generate_book" $((mib << 17)) "$work/eighth.txt" dense 2 >/dev/null
# Copies, not links: names of one file are converted one after another.
for i in 1 2 3 4 5 6 7 8; do cp "$work/eighth.txt" "$work/copy$i.txt"; done

printf '%-32s %10s %10s %12s\n' "$mib MiB tag-dense book" "peak KiB" "seconds" "report bytes"
for jobs in 1 8; do
    books=("$book")
    ((jobs == 1)) || books=("$work"/copy*.txt)
    for options in "" "--report=$work/r.jsonl" "--resources" "--report=$work/r.jsonl --resources"; do
        rm -f "$work/r.jsonl"
        # shellcheck disable=SC2086  # the options are words
        /usr/bin/time -q -f '%M %e' -o "$work/time" "$build/bookconv" --check -j "$jobs" $options \
            "${books[@]}" >/dev/null 2>&1 || true
        read -r peak seconds <"$work/time"
        report=$([[ -f "$work/r.jsonl" ]] && stat -c %s "$work/r.jsonl" || echo -)
        printf '%-32s %10s %10s %12s\n' "-j $jobs ${options//$work\//}" "$peak" "$seconds" "$report"
    done
done
