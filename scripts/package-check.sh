#!/usr/bin/env bash
# Builds bookconv for installation and checks what a user gets: `cmake --install`
# into a temporary prefix holds the program, a man page that renders without
# warnings and the bash completion; `cpack -G DEB` makes a .deb with the same
# files, whose program runs when unpacked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKCONV_TESTS=OFF \
    -DBOOKCONV_WERROR="${BOOKCONV_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target bookconv -j "$(nproc)" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package-check: FAILED: $*" >&2; exit 2; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/bookconv share/man/man1/bookconv.1 share/bash-completion/completions/bookconv; do
    [[ -f "$scratch/prefix/$file" ]] || fail "cmake --install did not install $file"
done
"$scratch/prefix/bin/bookconv" --version | grep -q '^bookconv ' || fail "the installed program does not run"
for locale in C C.UTF-8; do
    warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$scratch/prefix/share/man/man1/bookconv.1" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || fail "man page warnings ($locale): $warnings"
done
bash -n "$scratch/prefix/share/bash-completion/completions/bookconv" || fail "completion is not valid bash"

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/bookconv_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/bookconv ./usr/share/man/man1/bookconv.1 ./usr/share/bash-completion/completions/bookconv; do
    grep -q " $file\$" <<<"$contents" || fail "$deb lacks $file"
done
dpkg-deb -x "$deb" "$scratch/unpacked"
"$scratch/unpacked/usr/bin/bookconv" --version | grep -q '^bookconv ' || fail "the packaged program does not run"
echo "package-check: $(basename "$deb"): program, man page and completion installed and working"
