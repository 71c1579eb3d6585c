#!/usr/bin/env bash
# Cross-builds the conversion core, the code page converter and the driver,
# with their tests, as native Windows programs (x86-64, statically linked) in
# build-windows/, with Debian's mingw-w64.
#   scripts/build-windows.sh          configure and build
#   scripts/build-windows.sh --test   then run the tests under Wine
# With BOOKCONV_WERROR=ON in the environment, warnings are errors. The program
# itself is not built for Windows yet (BOOKCONV_PROGRAM is OFF there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-windows"

test=false
case "${1:-}" in
    "") ;;
    --test) test=true ;;
    *) echo "usage: scripts/build-windows.sh [--test]" >&2; exit 2 ;;
esac

# The Debian packages of this build, from the project's one list.
source "$root/scripts/packages.sh"
bookconv_require_packages build windows

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOOKCONV_TESTS=ON \
    -DBOOKCONV_WERROR="${BOOKCONV_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$(nproc)"
$test || exit 0

# Wine keeps its Windows installation (the prefix) inside the build tree, says
# nothing of its own, and asks for neither Mono nor Gecko when it makes it.
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
mkdir -p "$WINEPREFIX"
# One server for every test program, instead of one started and stopped for
# each; stopped again however the tests end.
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# The prefix is made, and the services every Windows program talks to are
# started, here: they outlive the programs that start them, and would hold
# a test's output open, so that CTest waited for them.
wine wineboot >"$build/wineboot.log" 2>&1 </dev/null
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
