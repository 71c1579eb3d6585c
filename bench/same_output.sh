#!/usr/bin/env bash
# Checks that two builds of bookconv give byte-identical results: for every
# book of the fuzz corpus and its regressions, the bundled sample and
# generated benchmark books (realistic, text, dense; small and large), it
# compares the converted book, the trace, the messages, the exit status and
# the JSON Lines report of a conversion in place, of --check and of a re-run
# over the converted book, and --resources over the whole set.
#   bench/same_output.sh OLD_BOOKCONV NEW_BOOKCONV [GENERATE_BOOK]
# Prints each difference and ends with status 1 when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
generate=${3:-$root/build-bench/bench/generate_book}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/books"
n=0
for dir in "$root/fuzz/corpus" "$root/fuzz/regressions" "$root/examples"; do
    [[ -d $dir ]] || continue
    for book in "$dir"/*; do
        [[ -f $book ]] || continue
        cp "$book" "$work/books/$((n++)).txt"
    done
done
if [[ -x $generate ]]; then
    for mix in realistic text dense; do
        for size in 4096 300000 $((8 << 20)) $((64 << 20)); do
            "$generate" "$size" "$work/books/$mix-$size.txt" "$mix" 7
        done
    done
else
    echo "same_output: no $generate, generated books left out" >&2
fi

# Runs one build over a copy of the books; every result goes to $work/$2.
run_all() {
    local bookconv=$1 out=$work/$2
    rm -rf "$out" && mkdir -p "$out/books" "$out/cwd"
    cp "$work/books/"* "$out/books/"
    (
        cd "$out/cwd"
        for book in ../books/*.txt; do
            name=$(basename "$book")
            status=0
            "$bookconv" --check --report="../$name.check.json" "$book" >"../$name.check.out" \
                2>"../$name.check.err" || status=$?
            echo "$status" >>"../$name.check.err"
            status=0
            "$bookconv" --message-encoding=sjis --report="../$name.json" "$book" \
                >"../$name.out" 2>"../$name.err" || status=$?
            echo "$status" >>"../$name.err"
            # Without a report (the memo of rewritten tags is on then).
            cp "$work/books/$name" "../$name.plain"
            status=0
            "$bookconv" --message-encoding=sjis "../$name.plain" >"../$name.plain.out" \
                2>"../$name.plain.err" || status=$?
            echo "$status" >>"../$name.plain.err"
            status=0
            "$bookconv" --message-encoding=sjis "$book" >"../$name.again.out" \
                2>"../$name.again.err" || status=$?
            echo "$status" >>"../$name.again.err"
            # A kept work file holds the conversion so far.
            for kept in test*.txt; do
                [[ -f $kept ]] && mv "$kept" "../$name.kept"
            done
        done
        cp -r "$work/books" ../fresh
        "$bookconv" --check --resources -r ../fresh >../resources.out 2>&1 || true
        rm -rf ../fresh
    )
}

run_all "$old" old
run_all "$new" new
if diff -r "$work/old" "$work/new" >"$work/diff"; then
    echo "same_output: identical over $(ls "$work/books" | wc -l) books" \
        "($(find "$work/new" -type f | wc -l) files compared)"
else
    head -50 "$work/diff"
    exit 1
fi
