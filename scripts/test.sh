#!/usr/bin/env bash
# Builds bookconv and runs every test with CTest.
#   scripts/test.sh              ordinary build, in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer, in build-sanitize/
# With BOOKCONV_WERROR=ON in the environment, warnings are errors. The packages
# it needs are installed first when run as root (else it names them and stops).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
bookconv_require_packages build tests

build="$root/build"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
# CI sets BOOKCONV_WERROR=ON so that a new warning fails the build.
werror=(-DBOOKCONV_WERROR="${BOOKCONV_WERROR:-OFF}")
if [[ "${1:-}" == "--sanitize" ]]; then
    build="$root/build-sanitize"
    options=(-DCMAKE_BUILD_TYPE=Debug -DBOOKCONV_SANITIZE=ON)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
fi

cmake -S "$root" -B "$build" -DBOOKCONV_TESTS=ON "${options[@]}" "${werror[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
