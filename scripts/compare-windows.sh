#!/usr/bin/env bash
# Runs the Windows program under Wine and the Linux program on the same books
# with the same arguments, and compares what each leaves: the books and every
# other file of the run's folder, standard output (the trace, the lists, a
# report on it), standard error (the messages) and the exit status, byte for
# byte. The system's reason for a failure, the text in parentheses, is each
# platform's own; in the cases that meet one it is set aside before the
# comparison.
#   scripts/compare-windows.sh LINUX_BOOKCONV BOOKCONV_EXE GENERATED_BOOKS WORK
# GENERATED_BOOKS is testing/generated_books of a Linux build; WORK is a
# folder of the run (emptied first). Wine's environment (WINEPREFIX, a
# running wineserver) is the caller's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -ne 4 ]]; then
    echo "usage: scripts/compare-windows.sh LINUX_BOOKCONV BOOKCONV_EXE GENERATED_BOOKS WORK" >&2
    exit 2
fi
linux=$(realpath "$1") exe=$(realpath "$2") generator=$(realpath "$3") work=$4

rm -rf "$work"
mkdir -p "$work/books/corpus" "$work/books/generated"
work=$(realpath "$work")
# The programs' standard input: an empty file of the run's own.
: >"$work/no-input"
cp "$root"/fuzz/corpus/* "$work/books/corpus/"
"$generator" "$work/books/generated" 4
# A malformed book, and a book whose name is Japanese (UTF-8 inside both
# programs; in code page 932 among the Windows program's Shift_JIS messages).
printf '@@ok\r\n#BGM "a"\r\n#WAIT "\r\n' >"$work/books/corpus/broken.txt"
japanese=$'\xe7\xac\xac\xe4\xb8\x80\xe8\xa9\xb1'  # 第一話
japanese_cp932=$(printf '%s' "$japanese" | iconv -f UTF-8 -t CP932)
cp "$root/fuzz/corpus/sample-book" "$work/books/$japanese.txt"

failed=0
cases=0

# The folder a case starts from: the books, and whatever else it needs.
prepare() {
    local dir=$1 setup=$2
    mkdir -p "$dir"
    cp -r "$work/books/." "$dir/"
    (cd "$dir" && eval "$setup")
}

# What a run left behind, as one comparable text: each file's path and its
# checksum (no link is followed).
tree_of() {
    (cd "$1" && find . -path ./.run -prune -o -type f -print0 | LC_ALL=C sort -z |
        xargs -0 -r sha256sum)
}

# The system's reason in parentheses, set aside: on a line's end, and in a
# report's "reason" field.
without_reasons() {
    LC_ALL=C sed -e 's/ ([^()]*)\(; work file kept: [^ ]*\)\{0,1\}\(\r\{0,1\}\)$/ (REASON)\1\2/' \
        -e 's/"reason":"[^"]*"/"reason":"REASON"/g' "$1"
}

# fed INPUT PROGRAM ARG...: runs the program with INPUT on its standard input,
# redirected or (input_pipe set) through a pipe.
fed() {
    local input=$1
    shift
    # shellcheck disable=SC2002 # the cat is the point: a pipe, not a file
    if [[ -n ${input_pipe:-} ]]; then cat "$input" | "$@"; else "$@" <"$input"; fi
}

# compare NAME KIND SETUP ARG...: KIND is "same" (every byte), "reasons"
# (the system's reasons set aside), "cp932" (the Japanese name is given in
# code page 932 by the Windows program) or "backslashes" (the Windows program
# is given every slash of the arguments as a backslash, and the backslashes of
# its messages are read as slashes again).
compare() {
    local name=$1 kind=$2 setup=$3
    shift 3
    cases=$((cases + 1))
    local l="$work/linux/$name" w="$work/windows/$name"
    prepare "$l" "$setup"
    prepare "$w" "$setup"
    mkdir -p "$l/.run" "$w/.run"
    local ls=0 ws=0
    # With limit_kb set, the run may write files up to that size only (a full
    # disk as a process meets it), SIGXFSZ ignored so that the write fails.
    local limit=(:)
    if [[ -n ${limit_kb:-} ]]; then limit=(trap "''" XFSZ ";" ulimit -f "$limit_kb"); fi
    # With input_file set, standard input is that file of the case's folder,
    # through a pipe when input_pipe is set too; else an empty file.
    local input=${input_file:-$work/no-input}
    (cd "$l" && eval "${limit[*]}" && fed "$input" "$linux" "$@" >.run/out 2>.run/err) || ls=$?
    local arguments=("$@")
    if [[ $kind == backslashes ]]; then arguments=("${@//\//\\}"); fi
    (cd "$w" && eval "${limit[*]}" && fed "$input" wine "$exe" "${arguments[@]}" >.run/out 2>.run/err) ||
        ws=$?
    local problems=()
    [[ $ls == "$ws" ]] || problems+=("exit status $ls on Linux, $ws on Windows")
    local stream
    for stream in out err; do
        local expected="$l/.run/$stream" got="$w/.run/$stream"
        case $kind in
            reasons)
                without_reasons "$expected" >"$l/.run/$stream.compared"
                without_reasons "$got" >"$w/.run/$stream.compared"
                expected="$l/.run/$stream.compared" got="$w/.run/$stream.compared"
                ;;
            backslashes)
                # Only the messages name paths; a trace may hold backslashes of its own.
                if [[ $stream == err ]]; then
                    LC_ALL=C sed 's|\\|/|g' "$got" >"$w/.run/$stream.compared"
                    got="$w/.run/$stream.compared"
                fi
                ;;
            cp932)
                LC_ALL=C sed "s/$japanese/$japanese_cp932/g" "$expected" >"$l/.run/$stream.compared"
                expected="$l/.run/$stream.compared"
                ;;
        esac
        cmp -s "$expected" "$got" || problems+=("standard $stream differs")
    done
    # The files as bytes: books, outputs, reports and kept work files.
    if ! diff <(tree_of "$l") <(tree_of "$w") >"$work/$name.tree-diff"; then
        problems+=("the files differ (see $work/$name.tree-diff)")
    fi
    if [[ ${#problems[@]} -eq 0 ]]; then
        echo "same: $name"
        # A case that matched leaves nothing: the run needs the room of one
        # case at a time, not of them all.
        chmod -R u+w "$l" "$w"
        rm -rf "$l" "$w" "$work/$name.tree-diff"
        return
    fi
    failed=$((failed + 1))
    local problem
    for problem in "${problems[@]}"; do echo "DIFFERENT: $name: $problem"; done
    for stream in out err; do
        echo "  Linux std$stream:"
        { head -c 600 "$l/.run/$stream" | cat -v; echo; } | sed 's/^/    /'
        echo "  Windows std$stream:"
        { head -c 600 "$w/.run/$stream" | cat -v; echo; } | sed 's/^/    /'
    done
}

# Each book alone, the one-book form: the trace, the books, the messages.
for book in "$work"/books/corpus/*; do
    base=$(basename "$book")
    compare "one-$base" same : "corpus/$base"
done
compare one-japanese cp932 : "$japanese.txt"
compare one-japanese-utf8 same : --message-encoding=utf-8 -v "$japanese.txt"

# Batches: every folder walked, the summary, a line for every book, the
# report and the lists; in the order of the list at any number of jobs.
compare batch-verbose same : -r -v corpus generated
compare batch-jobs same "rm corpus/broken.txt corpus/malformed generated/generated-*" \
    -r -j 4 --report report.json -l .
compare batch-report-stdout same : -r -q --report - generated corpus
compare batch-check same : --check -l -r corpus
compare batch-null same : --check -l -z -r generated
compare batch-resources same : -r -q --resources corpus generated
compare batch-utf8 same : --message-encoding=utf-8 -r -v corpus
compare batch-japanese cp932 : -v "$japanese.txt" corpus/sample-book
compare report-over-old same "for i in \$(seq 2000); do echo 'an older, longer report'; done >report.json" \
    --report report.json corpus/music
compare output-file same : -o converted.txt corpus/sample-book
compare output-dir same : -r --output-dir out -v corpus generated
compare trace-quiet same : -q -r generated
compare japanese-output same : --message-encoding=utf-8 -v -o "$japanese-out.txt" corpus/music
compare output-stdout same : -o - corpus/sample-book

# Pipelines: lists of books and excludes (the same matcher on both sides).
compare files-from same "printf 'corpus/music\\ncorpus/sample-book\\n' >list.txt" -v --files-from list.txt
compare excludes same : -r -v --exclude 'generated-*' --exclude '*/sample*' corpus generated
# The diff: the book's own bytes, in UTF-8, in colour; books over a megabyte
# are diffed beside their conversion, and long hunks go to a temporary file.
compare diff same : --diff -r corpus generated corpus/sample-book corpus/music corpus/tags
compare diff-utf8-colour same : --diff --color=always --message-encoding=utf-8 -j 4 \
    corpus/sample-book corpus/music corpus/tags corpus/line-ends generated/realistic-0.txt
input_file=corpus/sample-book compare filter same : -o - -
input_file=corpus/music input_pipe=1 compare filter-pipe same : -o - -
input_file=corpus/sample-book input_pipe=1 compare check-input same : --check -v -
input_file=generated/realistic-0.txt input_pipe=1 compare diff-input same : --diff -
compare diff-large same "cat generated/realistic-* generated/realistic-* >large.txt" --diff large.txt

# Paths the Windows way: backslashes, a folder operand ending in one.
compare backslash-walk backslashes : --message-encoding=utf-8 -r -v corpus/ generated
compare backslash-output backslashes "mkdir out" --message-encoding=utf-8 -v -o out/converted.txt corpus/sample-book
compare backslash-output-dir backslashes : --message-encoding=utf-8 -r -v --output-dir out/dir corpus

# What fails: a book that is not there, a folder without -r, malformed books
# (by line and rule), a read-only folder of books, an unknown option, outputs
# that clash with the books.
compare missing-book reasons : -v missing.txt corpus/sample-book
compare folder-operand reasons : corpus
compare malformed same : -v corpus/broken.txt corpus/malformed corpus/sample-book
compare one-malformed same : corpus/broken.txt
compare read-only-folder reasons "chmod a-w corpus" -v -r corpus
limit_kb=100 compare disk-full reasons : generated/realistic-0.txt
limit_kb=100 compare disk-full-batch reasons : -v -r generated
compare bad-option same : --frobnicate corpus/sample-book
compare bad-jobs same : -j 0 corpus/sample-book
compare no-books same :
compare output-is-book same : -o corpus/sample-book corpus/music
compare output-dir-collision same "mkdir -p a b && cp corpus/music a/x.txt && cp corpus/pass b/x.txt" \
    --output-dir out -r a b

# Read-only folders are writable again, so that the work folder can go.
chmod -R u+w "$work" 2>/dev/null || true
echo "$cases cases, $failed different"
[[ $failed -eq 0 ]]
