#!/usr/bin/env bash
# Cross-builds bookconv.exe, the tests of the conversion core, the code page
# converter and the driver as native Windows programs (x86-64, statically
# linked) in build-windows/, with Debian's mingw-w64, and the zip people
# download: build-windows/bookconv-VERSION-windows-x86_64.zip (the program,
# the README and the licence).
#   scripts/build-windows.sh          configure, build and make the zip
#   scripts/build-windows.sh --test   then run the tests under Wine, what only
#                                     the Windows program meets (shares, long
#                                     forms of paths, devices' names, names by
#                                     case, read-only books, the manifest, lists
#                                     and excludes as Windows writes them, a
#                                     console: scripts/test-windows.sh), and
#                                     the Windows program against the Linux
#                                     one (scripts/compare-windows.sh)
# With BOOKCONV_WERROR=ON in the environment, warnings are errors. The Linux
# program of the comparison is built in build-windows/linux, or taken from the
# build folder BOOKCONV_LINUX_BUILD names (one configured with the tests).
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
# The Linux program of the comparison is configured with its tests (the
# generated books are theirs).
if $test; then bookconv_require_packages tests; fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOOKCONV_TESTS=ON -DBOOKCONV_PROGRAM=ON \
    -DBOOKCONV_WERROR="${BOOKCONV_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G ZIP >/dev/null)
echo "built $build/bookconv.exe and $(ls "$build"/bookconv-*-windows-x86_64.zip)"
$test || exit 0

# The Linux program that the Windows one is held to, and the books it is
# given beside the corpus.
linux="${BOOKCONV_LINUX_BUILD:-$build/linux}"
if [[ -z "${BOOKCONV_LINUX_BUILD:-}" ]]; then
    cmake -S "$root" -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOOKCONV_TESTS=ON \
        -DBOOKCONV_WERROR="${BOOKCONV_WERROR:-OFF}" >/dev/null
fi
cmake --build "$linux" -j "$(nproc)" --target bookconv generated_books

# Wine keeps its Windows installation (the prefix) inside the build tree, says
# nothing of its own, and asks for neither Mono nor Gecko when it makes it.
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
mkdir -p "$WINEPREFIX"
# One server for every test program, instead of one started and stopped for
# each; stopped again however the tests end.
# A server already running for this prefix (a run before that was stopped
# halfway) serves as well.
"$wineserver" -p 2>/dev/null || true
stop_wine() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    # The server's socket is in a folder of TMPDIR that the prefix names and
    # Wine leaves behind.
    local sockets
    sockets=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
    if [[ $sockets == wine-?????? ]]; then rm -rf "${TMPDIR:-/tmp}/$sockets"; fi
}
trap stop_wine EXIT
# The prefix is made, and the services every Windows program talks to are
# started, here: they outlive the programs that start them, and would hold
# a test's output open, so that CTest waited for them.
# It copies Wine's libraries into the prefix (about 700 MB): on a disk without
# that room it fails with a bare status (53), so the reason is said here.
if ! wine wineboot >"$build/wineboot.log" 2>&1 </dev/null; then
    echo "build-windows.sh: Wine could not make its prefix in $WINEPREFIX;" \
        "$(df -h --output=avail "$build" | tail -1 | tr -d ' ') free there. The end of its log:" >&2
    tail -5 "$build/wineboot.log" >&2
    exit 2
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
"$root/scripts/test-windows.sh" "$build/bookconv.exe" "$build/test-windows"
"$root/scripts/compare-windows.sh" "$linux/bookconv" "$build/bookconv.exe" \
    "$linux/testing/generated_books" "$build/compare"
