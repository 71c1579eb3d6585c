#!/usr/bin/env bash
# Builds bookconv and converts a copy of the sample book, showing the trace and
# the converted book decoded to UTF-8, then checks every resource the converted
# book names against the example data folder (examples/new-edition-data), in
# which nothing is missing. The checked-in sample is never touched.
# The demo has a build tree of its own (build-demo/), so that it and
# scripts/test.sh never rebuild each other's; it configures no tests, so it
# needs no test framework. The packages it needs are installed first when run
# as root (else it names them and stops).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-demo"
source "$root/scripts/packages.sh"
bookconv_require_packages build demo

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKCONV_TESTS=OFF -DBOOKCONV_WERROR="${BOOKCONV_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target bookconv -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/sample-book.txt" "$work/sample-book.txt"
cd "$work"

echo "== trace (standard output) =="
status=0
"$build/bookconv" sample-book.txt | iconv -f CP932 -t UTF-8 || status=$?
echo "== exit status: $status =="
echo "== converted book, decoded to UTF-8 =="
iconv -f CP932 -t UTF-8 sample-book.txt | tr -d '\r'
echo "== its resources against examples/new-edition-data =="
checked=0
"$build/bookconv" --check --assets="$root/examples/new-edition-data" sample-book.txt 2>&1 |
    iconv -f CP932 -t UTF-8 | tr -d '\r' || checked=$?
echo "== exit status: $checked (0: converted, nothing missing) =="
((status != 0)) || status=$checked
exit "$status"
