#!/usr/bin/env bash
# Fuzzes the conversion core with libFuzzer for a bounded time, with a fixed seed,
# under AddressSanitizer and UndefinedBehaviorSanitizer: first with books as
# bytes (book_fuzzer), then with books made from the input's choices
# (generated_book_fuzzer, testing/generated_book.hpp), then with books
# converted in pieces on several threads against the same books in one go
# (pieces_fuzzer, testing/piece_properties.hpp), each for SECONDS.
#   scripts/fuzz.sh [SECONDS] [SEED]      (defaults: 60 seconds, seed 1)
# The checked-in corpus (fuzz/corpus) seeds the byte-level runs and is never
# modified; what a run finds goes to a scratch corpus. An input that breaks a
# property or crashes is saved as build-fuzz/crash-*; for the generated books
# the book itself is saved beside it as build-fuzz/book-crash-*. Copy the book
# to fuzz/regressions/, where the tests replay it on every run; for
# pieces_fuzzer copy the input itself: the tests read each file there as that
# target's input too, the cuts and threads included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
seed=${2:-1}
build="$root/build-fuzz"

# As the other scripts: as root the missing packages are installed, else the
# command that installs them is printed and the run fails.
source "$root/scripts/packages.sh"
bookconv_require_packages build fuzz

# Fuzzing that cannot run fails: a run that was skipped must never pass for one
# that found nothing.
if ! command -v clang++ >/dev/null; then
    echo "fuzz: FAILED: clang++ not found (Debian: clang)"
    exit 2
fi
fuzzer_lib=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)
if [[ ! -f "$fuzzer_lib" ]]; then
    fuzzer_lib=$(find /usr/lib/llvm-* -name 'libclang_rt.fuzzer-*.a' 2>/dev/null | head -n 1)
fi
if [[ -z "$fuzzer_lib" || ! -f "$fuzzer_lib" ]]; then
    echo "fuzz: FAILED: clang has no libFuzzer runtime (Debian: libclang-rt-dev)"
    exit 2
fi

CXX=clang++ cmake -S "$root" -B "$build" -DBOOKCONV_FUZZ=ON -DBOOKCONV_TESTS=OFF -DBOOKCONV_WERROR="${BOOKCONV_WERROR:-OFF}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target book_fuzzer generated_book_fuzzer pieces_fuzzer -j "$(nproc)" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# fuzz TARGET MAX_LEN [OPTION...] [-- CORPUS...]: new inputs go to the scratch
# corpus, the first one named.
fuzz() {
    local target=$1 max_len=$2
    shift 2
    local options=()
    while (($#)) && [[ $1 != -- ]]; do options+=("$1"); shift; done
    (($#)) && shift
    local log="$scratch/$target.log" status=0
    mkdir "$scratch/$target"
    echo "== $target =="
    "$build/fuzz/$target" -seed="$seed" -max_total_time="$seconds" -max_len="$max_len" \
        -artifact_prefix="$build/" -print_final_stats=1 "${options[@]}" "$scratch/$target" "$@" \
        >"$log" 2>&1 || status=$?
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
    if ((status != 0)); then
        grep -E -A40 'ERROR|property violated' "$log" | head -n 60
        local artifact
        artifact=$(grep -oE "Test unit written to [^ ]+" "$log" | tail -n 1 | sed 's/Test unit written to //')
        if [[ $target == generated_book_fuzzer && -n $artifact ]]; then
            local book="$build/book-$(basename "$artifact")"
            BOOKCONV_FUZZ_BOOK="$book" "$build/fuzz/$target" "$artifact" >/dev/null 2>&1 || true
            echo "fuzz: the book that breaks it: $book"
        fi
        echo "fuzz: $target FAILED (status $status); the input is in $build/"
        exit "$status"
    fi
}

fuzz book_fuzzer 4096 -dict="$root/fuzz/book.dict" -- "$root/fuzz/corpus" "$root/fuzz/regressions"
# Inputs of any length from the start: a short one makes a short book.
fuzz generated_book_fuzzer 4096 -len_control=0
# Threads that wait on each other for good are a fault too: an input that
# takes this long is reported and saved as a crash is.
fuzz pieces_fuzzer 4096 -timeout=30 -dict="$root/fuzz/book.dict" -- "$root/fuzz/corpus" "$root/fuzz/regressions"
echo "fuzz: no crash, no property violated in $seconds seconds for each target"
