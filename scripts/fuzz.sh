#!/usr/bin/env bash
# Fuzzes the conversion core with libFuzzer for a bounded time, with a fixed seed,
# under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz.sh [SECONDS] [SEED]      (defaults: 60 seconds, seed 1)
# The checked-in corpus (fuzz/corpus) seeds the run and is never modified; what
# the run finds goes to a scratch corpus. An input that breaks a property or
# crashes is saved as build-fuzz/crash-*: copy it to fuzz/regressions/, where the
# tests replay it on every run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
seed=${2:-1}
build="$root/build-fuzz"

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
cmake --build "$build" --target book_fuzzer -j "$(nproc)" >/dev/null

scratch=$(mktemp -d)
mkdir "$scratch/corpus"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
log="$scratch/fuzz.log"
status=0
"$build/fuzz/book_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=4096 \
    -dict="$root/fuzz/book.dict" -artifact_prefix="$build/" -print_final_stats=1 \
    "$scratch/corpus" "$root/fuzz/corpus" "$root/fuzz/regressions" >"$log" 2>&1 || status=$?
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
if ((status != 0)); then
    grep -E -A40 'ERROR|property violated' "$log" | head -n 60
    echo "fuzz: FAILED (status $status); the input is in $build/"
    exit "$status"
fi
echo "fuzz: no crash, no property violated in $seconds seconds"
