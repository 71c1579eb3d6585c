#!/usr/bin/env bash
# Builds bookconv for installation and checks what a user gets, both ways the
# README gives:
#  - `cmake --install` into a temporary prefix holds the program, a gzipped man
#    page that renders without warnings, the bash completion, the README, the
#    documents beside it and the licence; the README's uninstall recipe (the
#    install manifest) leaves no file behind;
#  - the .deb holds the same, but for the licence, which it carries in Debian's
#    copyright file, beside the Debian changelog; lintian finds no error and no
#    warning in it (what it says is printed: its remaining notes are info);
#  - installed in /usr/local and, as a .deb, in /usr, `man bookconv` gives
#    each message in Japanese, its reading beside it, in a UTF-8 locale, and in
#    C the page is plain ASCII with each message's reading; through man-db's
#    cache of formatted pages, which keeps one rendering for every locale, the
#    readings are there whichever locale read first; then each uninstall
#    leaves nothing behind.
# The system-wide part needs root, and stops rather than replace a bookconv
# that is installed already.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package"
fail() {
    echo "package-check: FAILED: $*" >&2
    exit 2
}
[[ $(id -u) == 0 ]] || fail "needs root: it installs bookconv in /usr/local and as a .deb, then removes it"
doc=share/doc/bookconv
# What both ways install, and what only one of them does.
files=(bin/bookconv share/man/man1/bookconv.1.gz share/bash-completion/completions/bookconv
    "$doc/README.md" "$doc/docs/ARCHITECTURE.md" "$doc/docs/PERFORMANCE.md" "$doc/docs/RELIABILITY.md")
install_files=("$doc/LICENSE")
deb_files=("$doc/copyright" "$doc/changelog.Debian.gz" share/lintian/overrides/bookconv)
for file in "${files[@]}" "${install_files[@]}" "${deb_files[@]}"; do
    [[ ! -e /usr/local/$file && ! -e /usr/$file ]] || fail "bookconv is installed already (/usr/local/$file or /usr/$file); remove it first"
done
case $(dpkg-query -W -f='${db:Status-Status}' bookconv 2>/dev/null) in
    "" | not-installed | config-files) ;;
    *) fail "the bookconv package is installed already; remove it first" ;;
esac

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKCONV_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr/local -DBOOKCONV_WERROR="${BOOKCONV_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target bookconv -j "$(nproc)" >/dev/null

scratch=$(mktemp -d)
installed_local=false installed_deb=false
cleanup() {
    if $installed_local; then xargs -d '\n' rm -f -- <"$build/install_manifest.txt"; fi
    if $installed_deb; then dpkg -r bookconv >/dev/null; fi
    find /var/cache/man -name 'bookconv.1*' -delete 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# The README's uninstall recipe for `cmake --install`, as the README gives it
# (its build-release/ is this script's build tree).
recipe=$(grep -m 1 -E '^    .*build-release/install_manifest\.txt' "$root/README.md") ||
    fail "the README gives no uninstall recipe with build-release/install_manifest.txt"
recipe=${recipe#    }
uninstall() { eval "${recipe//build-release\//$build/}"; }

# ---- cmake --install into a prefix, then uninstall ----
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in "${files[@]}" "${install_files[@]}"; do
    [[ -f $prefix/$file ]] || fail "cmake --install did not install $file"
done
for file in "${deb_files[@]}"; do
    [[ ! -e $prefix/$file ]] || fail "cmake --install installed $file, which is the .deb's alone"
done
cmp -s "$prefix/$doc/LICENSE" "$root/LICENSE" || fail "the installed LICENSE is not the licence"
"$prefix/bin/bookconv" --version | grep -q '^bookconv ' || fail "the installed program does not run"
for locale in C C.UTF-8; do
    warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/bookconv.1.gz" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || fail "man page warnings ($locale): $warnings"
done
bash -n "$prefix/share/bash-completion/completions/bookconv" || fail "completion is not valid bash"
uninstall
left=$(find "$prefix" ! -type d)
[[ -z $left ]] || fail "the uninstall recipe left: $left"
echo "package-check: cmake --install: program, man page, completion, documents and licence installed; uninstalled without a trace"

# ---- `man bookconv` in two locales, and through man-db's cache ----
# Each message as the program prints it, and its romanised reading.
japanese=("引数が不正" "ファイルが開けない1" "ファイルが開けない2" "ブックの記述が不正"
    "ファイルに書き込めない" "ファイルを置き換えられない" "ブックが変更された")
readings=("hikisu ga fusei" "fairu ga hirakenai 1" "fairu ga hirakenai 2"
    "bukku no kijutsu ga fusei" "fairu ni kakikomenai" "fairu wo okikaerarenai"
    "bukku ga henkou sareta")
read_man() { # LOCALE OUTPUT: `man bookconv` as a reader in LOCALE sees it
    env -u MANPATH -u MANOPT LC_ALL="$1" MANWIDTH=80 MANPAGER=cat PAGER=cat man bookconv >"$2" 2>&1 ||
        fail "man bookconv ($1) failed: $(head -n 3 "$2")"
}
check_ascii_page() { # FILE WHAT: plain ASCII, each message by its reading
    local reading
    ! grep -q '??' "$1" || fail "$2: question marks in place of text: $(grep -m 3 '??' "$1")"
    ! LC_ALL=C grep -q '[^ -~]' "$1" || fail "$2: characters beyond ASCII: $(LC_ALL=C grep -m 3 '[^ -~]' "$1")"
    for reading in "${readings[@]}"; do
        grep -qx "       $reading" "$1" || fail "$2: the page lacks '$reading'"
    done
}
check_japanese_page() { # FILE WHAT: each message in Japanese, its reading beside it
    local i
    for i in "${!japanese[@]}"; do
        LC_ALL=C grep -qxF "       ${japanese[i]} (${readings[i]})" "$1" ||
            fail "$2: the page lacks '${japanese[i]} (${readings[i]})'"
    done
}
check_man() { # WHERE: the page installed there, as man-db shows it
    local first second reading
    mandb -q || fail "mandb failed" # makes the cache folders, as after a package installation
    # Each reader for whom the page is formatted (no rendering cached before).
    find /var/cache/man -name 'bookconv.1*' -delete
    read_man C "$scratch/man-C"
    find /var/cache/man -name 'bookconv.1*' -delete
    read_man C.UTF-8 "$scratch/man-C.UTF-8"
    check_ascii_page "$scratch/man-C" "$1, C"
    check_japanese_page "$scratch/man-C.UTF-8" "$1, C.UTF-8"
    # man-db's cache, which a reader as root at 80 columns writes, holds one
    # rendering for every locale: the next reader in another locale gets the
    # Japanese as question marks (C after C.UTF-8), or the readings alone
    # (C.UTF-8 after C). Each message's reading is what the page keeps for
    # every reader, whichever came first.
    for first in C.UTF-8 C; do
        second=C
        [[ $first == C ]] && second=C.UTF-8
        find /var/cache/man -name 'bookconv.1*' -delete
        read_man "$first" "$scratch/man-first"
        [[ -n $(find /var/cache/man -name 'bookconv.1*') ]] ||
            fail "$1: man-db did not cache the page, so this check cannot see a cached rendering"
        read_man "$second" "$scratch/man-second"
        for reading in "${readings[@]}"; do
            grep -qF -- "$reading" "$scratch/man-second" ||
                fail "$1, $second after $first (cached): the page lacks '$reading'"
        done
    done
    find /var/cache/man -name 'bookconv.1*' -delete
}

cmake --install "$build" >/dev/null
installed_local=true
check_man /usr/local
uninstall
installed_local=false
for file in "${files[@]}" "${install_files[@]}"; do
    [[ ! -e /usr/local/$file ]] || fail "the uninstall recipe left /usr/local/$file"
done
echo "package-check: /usr/local: man bookconv in Japanese in C.UTF-8, in ASCII in C, the readings through man-db's cache either way; uninstalled"

# ---- the .deb: contents, installation, man page, removal ----
rm -f "$build"/bookconv_*.deb # one of an earlier version would be taken for this one
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/bookconv_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in "${files[@]}" "${deb_files[@]}"; do
    grep -q " ./usr/$file\$" <<<"$contents" || fail "$deb lacks /usr/$file"
done
for file in "${install_files[@]}"; do
    ! grep -q " ./usr/$file\$" <<<"$contents" || fail "$deb holds /usr/$file: the licence is its copyright file"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/$doc/copyright" >"$scratch/copyright"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$scratch/copyright" &&
    grep -qx 'License: Expat' "$scratch/copyright" ||
    fail "the copyright file is not machine-readable or does not name the licence: $(head -n 3 "$scratch/copyright")"
# lintian, as Debian would run it on the package (as root it says that it
# would rather not be: that line is left out).
lintian_status=0
lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 || lintian_status=$?
grep -v '^running with root privileges is not recommended!$' "$scratch/lintian" | sed 's/^/package-check: lintian: /'
((lintian_status == 0)) || fail "lintian finds errors or warnings in $deb (status $lintian_status)"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$scratch/apt.log" 2>&1 ||
    fail "apt-get install $deb: $(tail -n 5 "$scratch/apt.log")"
installed_deb=true
/usr/bin/bookconv --version | grep -q '^bookconv ' || fail "the packaged program does not run"
check_man /usr
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q bookconv >"$scratch/apt.log" 2>&1 ||
    fail "apt-get remove bookconv: $(tail -n 5 "$scratch/apt.log")"
installed_deb=false
[[ $(dpkg-query -W -f='${db:Status-Status}' bookconv 2>/dev/null) != installed ]] || fail "bookconv still installed"
for file in "${files[@]}" "${deb_files[@]}"; do
    [[ ! -e /usr/$file ]] || fail "apt-get remove bookconv left /usr/$file"
done
echo "package-check: $(basename "$deb"): no error or warning from lintian; installed, man bookconv in Japanese in C.UTF-8 and in ASCII in C, removed without a trace"
