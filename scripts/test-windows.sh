#!/usr/bin/env bash
# What only the Windows program meets, tried under Wine as a porter meets it:
# books on a network share and in the long forms of a path, outputs whose
# names are a device's, end in dots and spaces or differ only in case, a
# read-only book, the long-path manifest, lists and excludes as Windows
# writes them, and a console of a Japanese Windows. Each case says what it
# found; the run fails when one did not hold.
# What the Linux program does with the same arguments is
# scripts/compare-windows.sh's.
#   scripts/test-windows.sh BOOKCONV_EXE WORK
# WORK is a folder of the run (emptied first). Wine's environment (WINEPREFIX,
# a running wineserver) is the caller's. The run lends the prefix a drive,
# T:, which is WORK/drive, and a share, \\BOOKCONV-TEST\SHARE, which is
# WORK/share (Wine finds \\SERVER\SHARE at dosdevices/unc/SERVER/SHARE), and
# takes both back when it ends. A path that the program spelt out itself
# instead of asking the system would take \\BOOKCONV-TEST\SHARE\book.txt for
# T:\BOOKCONV-TEST\SHARE\book.txt: a decoy waits there, and no case may touch it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -ne 2 ]]; then
    echo "usage: scripts/test-windows.sh BOOKCONV_EXE WORK" >&2
    exit 2
fi
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix to run in}"
exe=$(realpath "$1") work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
drive="$work/drive" share="$work/share"
mkdir -p "$drive" "$share"
: >"$work/no-input"

unc="$WINEPREFIX/dosdevices/unc/BOOKCONV-TEST"
lend() {
    mkdir -p "$unc"
    ln -sfn "$share" "$unc/SHARE"
    ln -sfn "$drive" "$WINEPREFIX/dosdevices/t:"
}
take_back() {
    rm -f "$unc/SHARE" "$WINEPREFIX/dosdevices/t:"
    rmdir "$unc" 2>/dev/null || true
    chmod -R u+w "$work" 2>/dev/null || true
}
trap take_back EXIT
lend
cp "$exe" "$drive/bookconv.exe"

# The books, and their conversions as the program makes them by plain paths
# (which scripts/compare-windows.sh holds to the Linux program's).
corpus="$root/fuzz/corpus"
japanese=$'\xe8\xa1\xa8'  # 表
mkdir -p "$work/expected"
for book in music sample-book; do
    cp "$corpus/$book" "$work/expected/$book.txt"
done
(cd "$work/expected" && wine "$exe" -q music.txt sample-book.txt <"$work/no-input" >"$work/expected.log" 2>&1) ||
    { echo "test-windows.sh: the expected conversions could not be made:" >&2; cat "$work/expected.log" >&2; exit 2; }

cases=0
failed=0
problems=()

# fresh: the case's starting point. T:\work holds book.txt (music) and books\
# (a.txt, sub\b.txt); the share holds book.txt and sub\b.txt;
# the decoy stands where a program that resolved the share's paths by itself
# would go.
fresh() {
    chmod -R u+w "$drive" "$share" 2>/dev/null || true
    rm -rf "${drive:?}/work" "${drive:?}/BOOKCONV-TEST" "${share:?}"/* "${share:?}"/.[!.]*
    mkdir -p "$drive/work/books/sub" "$share/sub" "$drive/BOOKCONV-TEST/SHARE/sub"
    cp "$corpus/music" "$drive/work/book.txt"
    cp "$corpus/music" "$drive/work/books/a.txt"
    cp "$corpus/sample-book" "$drive/work/books/sub/b.txt"
    cp "$corpus/music" "$share/book.txt"
    cp "$corpus/sample-book" "$share/sub/b.txt"
    cp "$corpus/tags" "$drive/BOOKCONV-TEST/SHARE/book.txt"
    cp "$corpus/tags" "$drive/BOOKCONV-TEST/SHARE/sub/b.txt"
    snapshot >"$work/before"
}

# Every file of the drive and the share, with its checksum.
snapshot() {
    (cd "$work" && find drive/work drive/BOOKCONV-TEST share -type f -print0 | LC_ALL=C sort -z |
        xargs -0 -r sha256sum)
}

# run ARG...: bookconv.exe in T:\work; $status, $work/out, $work/err.
run() {
    status=0
    (cd "$drive/work" && wine "$drive/bookconv.exe" "$@" <"$work/no-input" >"$work/out" 2>"$work/err") ||
        status=$?
}

# expect WHAT COMMAND...: one thing the case must find.
expect() {
    local what=$1
    shift
    if ! "$@"; then problems+=("$what"); fi
}

# held NAME: the end of a case.
held() {
    cases=$((cases + 1))
    if [[ ${#problems[@]} -eq 0 ]]; then
        echo "held: $1"
        return
    fi
    failed=$((failed + 1))
    local problem
    for problem in "${problems[@]}"; do echo "NOT HELD: $1: $problem"; done
    echo "  stdout:"
    { head -c 800 "$work/out" | cat -v; echo; } | sed 's/^/    /'
    echo "  stderr:"
    { head -c 800 "$work/err" | cat -v; echo; } | sed 's/^/    /'
    problems=()
}

converted() { cmp -s "$1" "$work/expected/$2.txt"; }
untouched() { cmp -s "$1" "$corpus/$2"; }
decoy_untouched() {
    untouched "$drive/BOOKCONV-TEST/SHARE/book.txt" tags &&
        untouched "$drive/BOOKCONV-TEST/SHARE/sub/b.txt" tags &&
        [[ $(find "$drive/BOOKCONV-TEST" -type f | wc -l) == 2 ]]
}
no_work_files() {
    [[ -z $(find "$drive/work" "$share" \( -name 'test*.txt' -o -name '.bookconv-*' \) -print -quit) ]]
}
status_is() { [[ $status == "$1" ]]; }
nothing_made() { diff -q <(snapshot) "$work/before" >/dev/null; }
err_has() { grep -qF -- "$1" "$work/err"; }
# The argument error's second line, as a pipe gets it.
refused_with() { status_is 2 && [[ $(sed -n 2p "$work/err") == "bookconv: $1"$'\r' ]]; }

# --- A book on a share and in the long forms: the book itself, never the decoy.
fresh
run -v '\\BOOKCONV-TEST\SHARE\book.txt'
expect "status 0" status_is 0
expect "the book on the share converted" converted "$share/book.txt" music
expect "the decoy untouched" decoy_untouched
expect "no work file left" no_work_files
held share-book

fresh
run -v -r '\\BOOKCONV-TEST\SHARE'
expect "status 0" status_is 0
expect "the share's books converted" converted "$share/book.txt" music
expect "below the share too" converted "$share/sub/b.txt" sample-book
expect "named by the system's separator" err_has 'bookconv: \\BOOKCONV-TEST\SHARE\sub\b.txt: converted'
expect "the decoy untouched" decoy_untouched
held share-walk

fresh
run -o '\\BOOKCONV-TEST\SHARE\out.txt' book.txt
expect "status 0" status_is 0
expect "the output on the share" converted "$share/out.txt" music
expect "the book kept" untouched "$drive/work/book.txt" music
expect "nothing beside the decoy" decoy_untouched
held share-output

fresh
run -r --output-dir '\\BOOKCONV-TEST\SHARE\out' books
expect "status 0" status_is 0
expect "the outputs on the share" converted "$share/out/a.txt" music
expect "below their folder" converted "$share/out/sub/b.txt" sample-book
expect "nothing beside the decoy" decoy_untouched
held share-output-dir

fresh
printf '%s\r\n' '\\BOOKCONV-TEST\SHARE\book.txt' 'books\a.txt' >"$share/list.txt"
run --report '\\BOOKCONV-TEST\SHARE\report.json' --files-from '\\BOOKCONV-TEST\SHARE\list.txt'
expect "status 0" status_is 0
expect "the share's book converted" converted "$share/book.txt" music
expect "the local one" converted "$drive/work/books/a.txt" music
expect "the report on the share" grep -qF '"book":"\\\\BOOKCONV-TEST\\SHARE\\book.txt"' "$share/report.json"
expect "the decoy untouched" decoy_untouched
held share-list-and-report

fresh
run -v '\\?\T:\work\book.txt' '\\.\T:\work\books\a.txt'
expect "status 0" status_is 0
expect "the long form converted" converted "$drive/work/book.txt" music
expect "the device form converted" converted "$drive/work/books/a.txt" music
expect "no work file left" no_work_files
held long-forms

fresh
run -v -r '\\?\T:\work\books' '\\?\UNC\BOOKCONV-TEST\SHARE\sub'
expect "status 0" status_is 0
expect "a walk below the long form of a drive" converted "$drive/work/books/sub/b.txt" sample-book
expect "and of a share" converted "$share/sub/b.txt" sample-book
expect "the decoy untouched" decoy_untouched
held long-form-walks

fresh
run -r --output-dir '\\?\T:\work\out' books
expect "status 0" status_is 0
expect "the outputs below the long form" converted "$drive/work/out/sub/b.txt" sample-book
expect "no work file left" no_work_files
held long-form-output-dir

# --- The new edition's data folder on a share and in the long form: its own
# names looked up, in any case, never the decoy's folder of the same path
# on T:, which holds everything.
data_folder() {
    mkdir -p "$1/bliva_te"
    : >"$1/bliva_te/CRIMSON GATE.ogg"
    : >"$1/bliva_te/"$'\xe9\x9b\xa8\xe3\x81\xae\xe6\xa3\xae.OGG'  # 雨の森
}
one_missing() {
    [[ $(grep -c 'resource not found' "$work/err") == 1 ]] &&
        grep -qF "bookconv: book.txt:1: resource not found: BLIVA_TE\\$(printf '\xe6\x99\x82\xe3\x80\x85\xe3\x81\xae\xe7\xa9\xba' | iconv -f UTF-8 -t CP932)" "$work/err"  # 時々の空
}
for data in '\\BOOKCONV-TEST\SHARE\data' '\\?\UNC\BOOKCONV-TEST\SHARE\data'; do
    fresh
    data_folder "$share/data"
    data_folder "$drive/BOOKCONV-TEST/SHARE/data"
    : >"$drive/BOOKCONV-TEST/SHARE/data/bliva_te/"$'\xe6\x99\x82\xe3\x80\x85\xe3\x81\xae\xe7\xa9\xba.ogg'
    run -q --check --assets="$data" book.txt
    expect "status 1" status_is 1
    expect "the one resource the share lacks, and only it" one_missing
    held "data folder $data"
done

# A drive's current folder: T:out.txt is out.txt in T:'s, not a name with a colon.
fresh
run -o 'T:out.txt' book.txt
expect "status 0" status_is 0
expect "the output in T:'s current folder" converted "$drive/work/out.txt" music
held drive-relative-output

# --- Outputs that Windows takes for devices, refused before anything is made.
# device_case OUTPUT-OPTION VALUE MESSAGE
device_case() {
    fresh
    run "$1" "$2" book.txt
    expect "refused: $3" refused_with "$3"
    expect "nothing made, nothing converted" nothing_made
    expect "no work file" no_work_files
    held "device $1 $2"
}
device_case -o NUL "the output 'NUL' names the device NUL, not a file"
device_case -o con "the output 'con' names the device CON, not a file"
device_case -o nul.txt "the output 'nul.txt' names the device NUL, not a file"
device_case -o 'Aux .log' "the output 'Aux .log' names the device AUX, not a file"
device_case -o 'sub\COM1.txt' "the output 'sub\\COM1.txt' names the device COM1, not a file"
device_case -o 'lpt9.' "the output 'lpt9.' names the device LPT9, not a file"
device_case -o '\\.\PIPE\bookconv' "the output '\\\\.\\PIPE\\bookconv' names a device (\\\\.\\PIPE\\), not a file"
device_case --output-dir CON "--output-dir 'CON' names the device CON, not a folder"
device_case --output-dir 'out\prn.d' "--output-dir 'out\\prn.d' names the device PRN, not a folder"

# A book whose name is a device's is never opened by that name: the walk
# says why it cannot be reached; in the long form, where names are taken as
# they are, it is converted.
fresh
cp "$corpus/music" "$drive/work/books/aux.txt"
run -v -r books
expect "status 2" status_is 2
expect "the book named, and why" err_has 'bookconv: books\aux.txt: '
expect "the reason" err_has 'a plain path cannot name it on Windows (its name is the device AUX)'
expect "the book untouched" untouched "$drive/work/books/aux.txt" music
expect "the others converted" converted "$drive/work/books/a.txt" music
held walk-device-name

# --- Trailing dots and spaces: dropped as Windows drops them, or refused.
fresh
run --output-dir 'out. ' -r books
expect "status 0" status_is 0
expect "written in out, as Windows names it" converted "$drive/work/out/sub/b.txt" sample-book
expect "no folder 'out. '" test ! -e "$drive/work/out. "
expect "no work file left" no_work_files
held output-dir-trailing-dot

fresh
mkdir -p "$drive/work/books/sub. "
cp "$corpus/sample-book" "$drive/work/books/sub. /b.txt"
run -v -r books
expect "status 2" status_is 2
expect "the folder named, and why" err_has 'bookconv: books\sub. : '
expect "the reason" err_has 'a plain path cannot name it on Windows (its name ends in a dot or a space)'
expect "its book untouched" untouched "$drive/work/books/sub. /b.txt" sample-book
expect "the folder it would be taken for converted once" converted "$drive/work/books/sub/b.txt" sample-book
held walk-trailing-space
fresh
mkdir -p "$drive/work/books/sub. "
cp "$corpus/sample-book" "$drive/work/books/sub. /b.txt"
run -v -r '\\?\T:\work\books'
expect "status 0" status_is 0
expect "the long form reaches it" converted "$drive/work/books/sub. /b.txt" sample-book
expect "and the folder beside it" converted "$drive/work/books/sub/b.txt" sample-book
held walk-trailing-space-long-form

# --- Names compared as the file system compares them.
fresh
mkdir -p "$drive/work/d1" "$drive/work/d2"
cp "$corpus/music" "$drive/work/d1/A.txt"
cp "$corpus/sample-book" "$drive/work/d2/a.txt"
snapshot >"$work/before"
run --output-dir out d1/A.txt d2/a.txt
expect "refused naming both" refused_with "'d1/A.txt' and 'd2/a.txt' would both be written to 'out\\A.txt'"
expect "nothing made" nothing_made
held outputs-by-case
fresh
run --report R.json -o r.json book.txt
expect "refused" refused_with "the report 'R.json' and the output 'r.json' are the same file"
expect "nothing made" nothing_made
held report-and-output-by-case
# A work file kept after a failure never takes the name of an output yet to
# come, in any case: TEST0.TXT would be renamed over test0.txt.
fresh
mkdir -p "$drive/work/in"
cp "$corpus/malformed" "$drive/work/in/A.txt"
cp "$corpus/music" "$drive/work/in/TEST0.TXT"
run -j 1 -r --output-dir . in
expect "status 2" status_is 2
expect "the output converted" converted "$drive/work/TEST0.TXT" music
expect "the work file kept beside it" err_has 'work file kept: test1.txt'
expect "and there" test -f "$drive/work/test1.txt"
held work-file-beside-an-output-by-case

# --- A read-only book stays read-only (Wine keeps the attribute as the
# file's write permissions). Windows itself refuses to rename over a
# read-only file, which Wine does not: that the attribute is cleared for the
# rename is shown here only by what it leaves.
read_only() { [[ $((0$(stat -c %a "$1") & 0222)) == 0 ]]; }
fresh
chmod a-w "$drive/work/book.txt"
run -v book.txt
expect "status 0" status_is 0
expect "converted" converted "$drive/work/book.txt" music
expect "read-only still" read_only "$drive/work/book.txt"
expect "no work file left" no_work_files
held read-only-book
fresh
chmod a-w "$drive/work/book.txt"
echo old >"$drive/work/out.txt"
chmod a-w "$drive/work/out.txt"
run -o out.txt book.txt
expect "status 0" status_is 0
expect "a read-only output replaced" converted "$drive/work/out.txt" music
expect "read-only as the book is" read_only "$drive/work/out.txt"
held read-only-output

# --- The program declares itself long-path aware: its manifest, resource 1
# of type 24, says longPathAware. (Wine takes paths of any length whatever
# the manifest says; Windows only with it, and with long paths enabled.)
fresh
x86_64-w64-mingw32-windres -i "$exe" -O rc >"$work/resources.rc" 2>"$work/err" || true
expect "an application manifest" grep -q '^1 24 ' "$work/resources.rc"
expect "that says longPathAware" grep -qF '<ws2:longPathAware>true</ws2:longPathAware>' "$work/resources.rc"
held long-path-manifest

# --- A Japanese Windows: its ANSI code page and its console's are 932. Wine
# takes them from the host's locale, made here for the run.
mkdir -p "$work/locale"
localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8" 2>"$work/err" ||
    { echo "test-windows.sh: no ja_JP.UTF-8 locale could be made:" >&2; cat "$work/err" >&2; exit 2; }
japanese_windows=(env LOCPATH="$work/locale" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8)
run_japanese() {
    status=0
    (cd "$drive/work" && "${japanese_windows[@]}" wine "$drive/bookconv.exe" "$@" \
        <"$work/no-input" >"$work/out" 2>"$work/err") || status=$?
}

# File lists as Windows saves them name the same books as a plain list: CR LF
# line ends, with a UTF-8 byte-order mark (Notepad), in UTF-16 with one
# (PowerShell 5's >), and in the ANSI code page (dir /b > list.txt).
list_case() {
    local form=$1 encode=$2
    fresh
    cp "$corpus/music" "$drive/work/$japanese.txt"
    printf '%s\r\n' "$japanese.txt" 'books\a.txt' | eval "$encode" >"$drive/work/list.txt"
    run_japanese -v --files-from list.txt
    expect "status 0" status_is 0
    expect "the Japanese name found" converted "$drive/work/$japanese.txt" music
    expect "the book in a folder" converted "$drive/work/books/a.txt" music
    held "list $form"
}
list_case utf-8-bom "{ printf '\xef\xbb\xbf'; cat; }"
list_case utf-16-bom "{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; }"
list_case ansi "iconv -f UTF-8 -t CP932"

# Excludes in the Windows spelling: \ a separator, case not regarded.
exclude_case() {
    fresh
    run -v -r --exclude "$1" books
    expect "status 0" status_is 0
    expect "the book left out untouched" untouched "$drive/work/books/sub/b.txt" sample-book
    expect "the other converted" converted "$drive/work/books/a.txt" music
    held "exclude $1"
}
exclude_case 'sub\b.txt'
exclude_case 'SUB'

# A console (which Wine gives a program whose standard streams are a
# terminal; script(1) lends it one): every line in one encoding, whatever it
# comes from, names and the book's text alike; colour where auto finds a
# console. A name written as UTF-8 bytes to a console of code page 932 shows
# as 陦ｨ.txt, not 表.txt.
on_console() {
    local command
    command="cd $(printf '%q' "$drive/work") && $(printf '%q ' "${japanese_windows[@]}" wine "$drive/bookconv.exe" "$@")"
    "${japanese_windows[@]}" script -q -e -c "$command" "$work/console" >"$work/out" 2>"$work/err" <"$work/no-input" || true
    # What the terminal shows, without the console's own escape codes.
    sed -E $'s/\x1b\\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$work/console" >"$work/shown"
    cp "$work/shown" "$work/out"
}
shown_line() { grep -qxF -- "$1" "$work/shown"; }
shown_has() { grep -qF -- "$1" "$work/shown"; }
fresh
cp "$corpus/music" "$drive/work/$japanese.txt"
on_console --check -l -v "$japanese.txt"
expect "the message's name" shown_line "bookconv: $japanese.txt: would change"
expect "-l's name" shown_line "$japanese.txt"
held "console -l"
on_console --check --resources "$japanese.txt"
expect "--resources' names, from the book" shown_line 'BLIVA_TE\'$'\xe9\x9b\xa8\xe3\x81\xae\xe6\xa3\xae'  # 雨の森
held "console --resources"
on_console --check --report=- "$japanese.txt"
expect "the report's name" shown_has "{\"book\":\"$japanese.txt\""
held "console --report=-"
on_console --diff --color=auto "$japanese.txt"
expect "the diff's header" shown_line "--- $japanese.txt"
expect "in colour" grep -qE $'\x1b\\[3[12]m' "$work/console"
held "console --diff --color=auto"

echo "$cases cases, $failed not held"
[[ $failed -eq 0 ]]
