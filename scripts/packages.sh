# shellcheck shell=bash disable=SC2034 # the lists are read through bookconv_packages
# The Debian packages that bookconv's scripts need, in one place. scripts/demo.sh,
# scripts/test.sh, scripts/fresh-check.sh, scripts/build-windows.sh and .ci/run source this file and ask
# for the purposes they serve, so the lists cannot drift apart.
#
# One package a line, under the first purpose that needs it; adding a package
# is adding its line. A new purpose is a new bookconv_packages_NAME list.

# Building the program (every script builds it).
bookconv_packages_build=(
    g++
    cmake
    make
)

# scripts/demo.sh: showing the demo's Shift_JIS output as UTF-8.
bookconv_packages_demo=(
    libc-bin # iconv
)

# scripts/test.sh (with or without --sanitize: g++ brings its sanitizer runtimes).
bookconv_packages_tests=(
    libgtest-dev
    nlohmann-json3-dev # the tests read the JSON of --report back
    patch              # the tests apply --diff's output to the books
    time               # the tests take a run's peak of memory with /usr/bin/time
)

# scripts/fresh-check.sh: a bare Debian root to run the README's set-up in.
bookconv_packages_fresh=(
    mmdebstrap
)

# .ci/run's other stages: benchmarks, packaging, man page, completion.
bookconv_packages_ci=(
    libbenchmark-dev
    time
    dos2unix        # bench/compare.sh times unix2dos beside bookconv
    man-db
    groff-base
    dpkg-dev
    file            # cpack's shared-library dependencies of the .deb
    lintian         # the .deb held to Debian's policy
    bash-completion # the completion test runs with and without it
)

# scripts/fuzz.sh: libFuzzer comes with clang.
bookconv_packages_fuzz=(
    clang
    libclang-rt-dev # libFuzzer
)

# scripts/build-windows.sh: the Windows program cross-built, and run under Wine.
bookconv_packages_windows=(
    g++-mingw-w64-x86-64-posix
    gcc-mingw-w64-x86-64-posix
    googletest # its sources, built with the cross compiler
    wine64
    wine
    locales  # test-windows.sh makes ja_JP.UTF-8 for a Japanese Windows under Wine
    bsdutils # script(1): a terminal, which Wine makes a console
)

# bookconv_packages PURPOSE...: prints the packages of those purposes, one a line.
bookconv_packages() {
    local purpose
    for purpose; do
        if ! declare -p "bookconv_packages_$purpose" >/dev/null 2>&1; then
            echo "packages.sh: no such purpose: $purpose" >&2
            return 2
        fi
        local -n bookconv_list="bookconv_packages_$purpose"
        printf '%s\n' "${bookconv_list[@]}"
        unset -n bookconv_list
    done
}

# bookconv_package_installed PACKAGE: whether dpkg has it fully installed.
bookconv_package_installed() {
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) == installed ]]
}

# bookconv_require_packages PURPOSE...: makes sure the packages of those
# purposes are installed. As root, installs the missing ones (the package lists
# are updated first: a new machine has none); as another user, prints the
# command that installs them and exits with status 2.
bookconv_require_packages() {
    local script package wanted missing=()
    script=$(basename "$0")
    wanted=$(bookconv_packages "$@") || exit 2
    for package in $wanted; do
        bookconv_package_installed "$package" || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    if [[ $(id -u) != 0 ]]; then
        echo "$script: these Debian packages are missing: ${missing[*]}" >&2
        echo "$script: install them as root (on a new machine, run 'sudo apt-get update' first):" >&2
        echo "sudo apt-get install ${missing[*]}" >&2
        exit 2
    fi
    echo "$script: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q || exit 2
    apt-get install -y -q --no-install-recommends "${missing[@]}" || exit 2
}
