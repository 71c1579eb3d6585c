# shellcheck shell=bash
# What the benchmark scripts share: the Release build they measure, and the
# tree of sample books the batch benchmarks run over. Sourced, with $root set
# to the checkout.

: "${root:?the checkout, set by the script that sources this}"
build="$root/build-bench"

# bench_build TARGET...: the benchmark build, configured once, with TARGETs
# (bookconv, generate_book, floor) built.
bench_build() {
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKCONV_BENCHMARKS=ON \
        -DBOOKCONV_TESTS=OFF >/dev/null
    cmake --build "$build" --target "$@" -j "$(nproc)" >/dev/null
}

# bench_book_tree FOLDER BOOKS: BOOKS copies of the bundled sample book in
# FOLDER, in chapters of 100 books (FOLDER/ch0/book0.txt, ...).
bench_book_tree() {
    local folder=$1 books=$2 i chapter
    for ((i = 0; i < books; ++i)); do
        chapter="$folder/ch$((i / 100))"
        mkdir -p "$chapter"
        cp "$root/examples/sample-book.txt" "$chapter/book$i.txt"
    done
}
