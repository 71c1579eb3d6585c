#!/usr/bin/env bash
# Runs the Windows program under Wine and the Linux program on the same books
# with the same arguments, and compares what each leaves: the books and every
# other file of the run's folder, standard output (the trace, the lists, a
# report on it), standard error (the messages) and the exit status, byte for
# byte. The system's reason for a failure, the text in parentheses, is each
# platform's own; in the cases that meet one it is set aside before the
# comparison. So is the separator of the paths a walk makes, which is each
# system's own (corpus/music on Linux, corpus\music on Windows). Where the two
# programs are meant to differ (names that differ only in case are one name
# on Windows, NUL is a device there), each is held to what it is meant to do.
#   scripts/compare-windows.sh LINUX_BOOKCONV BOOKCONV_EXE GENERATED_BOOKS WORK
# GENERATED_BOOKS is testing/generated_books of a Linux build; WORK is a
# folder of the run (emptied first). Wine's environment (WINEPREFIX, a
# running wineserver) is the caller's.
# With BOOKCONV_COMPARE_ONLY set (an extended regular expression), only the
# cases whose names it matches are run.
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

# The folder a case starts from: the books, and whatever else it needs (a
# setup may put what is not to be compared, a list of books, in .run).
prepare() {
    local dir=$1 setup=$2
    mkdir -p "$dir/.run"
    cp -r "$work/books/." "$dir/"
    (cd "$dir" && eval "$setup")
}

# What a run left behind, as one comparable text: each file's path and its
# checksum (no link is followed). With a second argument, a report's paths
# are read with the separators set aside (without_separators).
tree_of() {
    local separators=${2:-}
    (
        cd "$1"
        find . -path ./.run -prune -o -type f -print0 | LC_ALL=C sort -z |
            while IFS= read -r -d '' file; do
                if [[ -n $separators && $file == *.json ]]; then
                    printf '%s  %s\n' "$(without_separators "$file" | sha256sum | cut -c1-64)" "$file"
                else
                    sha256sum "$file"
                fi
            done
    )
}

# The separators of paths set aside: every backslash read as a slash (a
# report's escaped one too). The trace's own backslashes go with them, so a
# case of this kind does not hold the trace to its separators; the one-book
# cases and every case of another kind do.
without_separators() {
    LC_ALL=C sed -e 's|\\\\|/|g' -e 's|\\|/|g' "$1"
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

# compare NAME KIND SETUP ARG...: KIND is "same" (every byte), or words
# joined by "+": "reasons" (the system's reasons set aside), "walk" (the
# separators of paths set aside, standard streams and reports), "cp932" (the
# Japanese name is given in code page 932 by the Windows program) or
# "backslashes" (the Windows program is given every slash of the arguments as
# a backslash, and the backslashes of its messages are read as slashes again).
# With also set, that command must succeed in each folder after its run.
compare() {
    local name=$1 kind=$2 setup=$3
    shift 3
    chosen "$name" || return 0
    cases=$((cases + 1))
    local l="$work/linux/$name" w="$work/windows/$name"
    prepare "$l" "$setup"
    prepare "$w" "$setup"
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
    if [[ +$kind+ == *+backslashes+* ]]; then arguments=("${@//\//\\}"); fi
    (cd "$w" && eval "${limit[*]}" && fed "$input" wine "$exe" "${arguments[@]}" >.run/out 2>.run/err) ||
        ws=$?
    local problems=()
    [[ $ls == "$ws" ]] || problems+=("exit status $ls on Linux, $ws on Windows")
    local stream
    for stream in out err; do
        local expected="$l/.run/$stream" got="$w/.run/$stream"
        if [[ +$kind+ == *+reasons+* ]]; then
            without_reasons "$expected" >"$l/.run/$stream.reasons"
            without_reasons "$got" >"$w/.run/$stream.reasons"
            expected="$l/.run/$stream.reasons" got="$w/.run/$stream.reasons"
        fi
        if [[ +$kind+ == *+walk+* ]]; then
            without_separators "$expected" >"$l/.run/$stream.walk"
            without_separators "$got" >"$w/.run/$stream.walk"
            expected="$l/.run/$stream.walk" got="$w/.run/$stream.walk"
        fi
        # Only the messages name paths; a trace may hold backslashes of its own.
        if [[ +$kind+ == *+backslashes+* && $stream == err ]]; then
            LC_ALL=C sed 's|\\|/|g' "$got" >"$w/.run/$stream.backslashes"
            got="$w/.run/$stream.backslashes"
        fi
        if [[ +$kind+ == *+cp932+* ]]; then
            LC_ALL=C sed "s/$japanese/$japanese_cp932/g" "$expected" >"$l/.run/$stream.cp932"
            expected="$l/.run/$stream.cp932"
        fi
        cmp -s "$expected" "$got" || problems+=("standard $stream differs")
    done
    # The files as bytes: books, outputs, reports and kept work files.
    local separators=
    if [[ +$kind+ == *+walk+* ]]; then separators=1; fi
    if ! diff <(tree_of "$l" "$separators") <(tree_of "$w" "$separators") >"$work/$name.tree-diff"; then
        problems+=("the files differ (see $work/$name.tree-diff)")
    fi
    if [[ -n ${also:-} ]]; then
        (cd "$l" && eval "$also") || problems+=("on Linux, not so: $also")
        (cd "$w" && eval "$also") || problems+=("on Windows, not so: $also")
    fi
    report "$name" "$l" "$w" "${problems[@]}"
}

chosen() {
    [[ -z ${BOOKCONV_COMPARE_ONLY:-} || $1 =~ $BOOKCONV_COMPARE_ONLY ]]
}

# report NAME LINUX_DIR WINDOWS_DIR PROBLEM...: what a case found.
report() {
    local name=$1 l=$2 w=$3
    shift 3
    if [[ $# -eq 0 ]]; then
        echo "same: $name"
        # A case that matched leaves nothing: the run needs the room of one
        # case at a time, not of them all.
        chmod -R u+w "$l" "$w"
        rm -rf "$l" "$w" "$work/$name.tree-diff"
        return
    fi
    failed=$((failed + 1))
    local problem stream
    for problem; do echo "DIFFERENT: $name: $problem"; done
    for stream in out err; do
        echo "  Linux std$stream:"
        { head -c 600 "$l/.run/$stream" | cat -v; echo; } | sed 's/^/    /'
        echo "  Windows std$stream:"
        { head -c 600 "$w/.run/$stream" | cat -v; echo; } | sed 's/^/    /'
    done
}

# The three lines of an argument error, as a pipe gets them: the one-book
# program's message in Shift_JIS, what was wrong, and where to look.
argument_error() {
    printf '%s\r\nbookconv: %s\r\nTry '"'"'bookconv --help'"'"'.\r\n' \
        "$(printf '\xe5\xbc\x95\xe6\x95\xb0\xe3\x81\x8c\xe4\xb8\x8d\xe6\xad\xa3' | iconv -f UTF-8 -t CP932)" "$1"
}

# apart NAME SETUP LINUX_CHECK WINDOWS_CHECK ARG...: a case where the two
# programs are meant to differ. Each check is a command run in that side's
# folder after its run, with $status its exit status; `refused TEXT` there
# says that the run was refused with the argument error TEXT and made
# nothing, `same_file A B` that the file A there holds what B holds in the
# other side's folder.
apart() {
    local name=$1 setup=$2 linux_check=$3 windows_check=$4
    shift 4
    chosen "$name" || return 0
    cases=$((cases + 1))
    local l="$work/linux/$name" w="$work/windows/$name"
    prepare "$l" "$setup"
    prepare "$w" "$setup"
    tree_of "$w" >"$work/$name.before"
    local ls=0 ws=0
    (cd "$l" && "$linux" "$@" <"$work/no-input" >.run/out 2>.run/err) || ls=$?
    (cd "$w" && wine "$exe" "$@" <"$work/no-input" >.run/out 2>.run/err) || ws=$?
    local problems=()
    (cd "$l" && status=$ls other=$w && eval "$linux_check") ||
        problems+=("on Linux (status $ls), not so: $linux_check")
    (cd "$w" && status=$ws other=$l before="$work/$name.before" && eval "$windows_check") ||
        problems+=("on Windows (status $ws), not so: $windows_check")
    rm -f "$work/$name.before"
    report "$name" "$l" "$w" "${problems[@]}"
}

refused() {
    [[ $status == 2 ]] && cmp -s .run/err <(argument_error "$1") &&
        diff -q <(tree_of .) "$before" >/dev/null
}

same_file() {
    [[ -f $1 ]] && cmp -s "$1" "$other/$2"
}

no_work_files() {
    ! compgen -G 'test*.txt' >/dev/null && ! compgen -G '.bookconv-*' >/dev/null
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
compare batch-verbose walk : -r -v corpus generated
compare batch-jobs walk "rm corpus/broken.txt corpus/malformed generated/generated-*" \
    -r -j 4 --report report.json -l .
compare batch-report-stdout walk : -r -q --report - generated corpus
compare batch-check walk : --check -l -r corpus
compare batch-null walk : --check -l -z -r generated
compare batch-resources walk : -r -q --resources corpus generated
compare batch-utf8 walk : --message-encoding=utf-8 -r -v corpus
compare batch-japanese cp932 : -v "$japanese.txt" corpus/sample-book
compare report-over-old same "for i in \$(seq 2000); do echo 'an older, longer report'; done >report.json" \
    --report report.json corpus/music
compare output-file same : -o converted.txt corpus/sample-book
compare output-dir walk : -r --output-dir out -v corpus generated
compare trace-quiet walk : -q -r generated
compare japanese-output same : --message-encoding=utf-8 -v -o "$japanese-out.txt" corpus/music
compare output-stdout same : -o - corpus/sample-book

# Pipelines: lists of books and excludes (the same matcher on both sides).
compare files-from same "printf 'corpus/music\\ncorpus/sample-book\\n' >list.txt" -v --files-from list.txt
# A list as a Windows editor saves it (a UTF-8 byte-order mark, CR LF), with
# a Japanese name: the same books on both sides.
compare files-from-editor cp932 "{ printf '\\xef\\xbb\\xbf'; printf '%s\\r\\n' corpus/music '$japanese.txt'; } >list.txt" \
    -v --files-from list.txt
compare excludes walk : -r -v --exclude 'generated-*' --exclude '*/sample*' corpus generated

# The diff: the book's own bytes, in UTF-8, in colour; books over a megabyte
# are diffed beside their conversion, and long hunks go to a temporary file.
compare diff walk : --diff -r corpus generated corpus/sample-book corpus/music corpus/tags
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
compare read-only-folder reasons+walk "chmod a-w corpus" -v -r corpus
limit_kb=100 compare disk-full reasons : generated/realistic-0.txt
limit_kb=100 compare disk-full-batch reasons+walk : -v -r generated
compare bad-option same : --frobnicate corpus/sample-book
compare bad-jobs same : -j 0 corpus/sample-book
compare no-books same :
compare output-is-book same : -o corpus/sample-book corpus/music
compare output-dir-collision walk "mkdir -p a b && cp corpus/music a/x.txt && cp corpus/pass b/x.txt" \
    --output-dir out -r a b
# Outputs as Windows names them: names that differ only in case are one
# place there, refused before anything is made; a device's name (NUL) is the
# device, refused as Linux refuses one; trailing dots and spaces are dropped,
# as Windows drops them, and the output goes where Windows puts it.
apart output-dir-case "mkdir d1 d2 && cp corpus/music d1/A.txt && cp corpus/pass d2/a.txt" \
    '[[ $status == 0 && -f out/A.txt && -f out/a.txt ]]' \
    "refused \"'d1/A.txt' and 'd2/a.txt' would both be written to 'out\\A.txt'\"" \
    --output-dir out d1/A.txt d2/a.txt
apart report-output-case : \
    '[[ $status == 0 && -f R.json && -f r.json ]]' \
    "refused \"the report 'R.json' and the output 'r.json' are the same file\"" \
    --report R.json -o r.json corpus/music
apart output-device : \
    '[[ $status == 0 && -f NUL ]]' \
    "refused \"the output 'NUL' names the device NUL, not a file\"" \
    -o NUL corpus/music
apart output-dir-device : \
    '[[ $status == 0 && -f con.txt/music ]]' \
    "refused \"--output-dir 'con.txt' names the device CON, not a folder\"" \
    --output-dir con.txt corpus/music
apart output-dir-dots : \
    "[[ \$status == 0 && -f 'out. /music' ]]" \
    "[[ \$status == 0 && ! -e 'out. ' ]] && same_file out/music 'out. /music' && no_work_files" \
    --output-dir 'out. ' corpus/music
apart output-dots : \
    "[[ \$status == 0 && -f 'x.txt. ' ]]" \
    "[[ \$status == 0 && ! -e 'x.txt. ' ]] && same_file x.txt 'x.txt. ' && no_work_files" \
    -o 'x.txt. ' corpus/music
# A read-only book stays read-only, and so does what is converted from it;
# a read-only output is replaced whole, as on Linux.
read_only='[[ $((0$(stat -c %a corpus/sample-book) & 0222)) == 0 ]]'
also=$read_only compare read-only-book same "chmod a-w corpus/sample-book" -v corpus/sample-book
also="$read_only && [[ \$((0\$(stat -c %a out.txt) & 0222)) == 0 ]]" compare read-only-output same \
    "chmod a-w corpus/sample-book && echo old >out.txt && chmod a-w out.txt" \
    -v -o out.txt corpus/sample-book
# Paths over 260 characters, walked, converted in place and below an output
# folder.
deep=deep
for i in 1 2 3 4 5 6 7; do deep="$deep/a-folder-with-a-long-name-number-$i-of-seven"; done
compare long-paths walk "mkdir -p $deep && cp corpus/music $deep/book.txt && cp corpus/tags $deep/tags.txt" \
    -r -v --output-dir "out/$deep" deep
compare long-paths-in-place walk "mkdir -p $deep && cp corpus/music $deep/book.txt" -r -v deep

# Read-only folders are writable again, so that the work folder can go.
chmod -R u+w "$work" 2>/dev/null || true
echo "$cases cases, $failed different"
[[ $failed -eq 0 ]]
