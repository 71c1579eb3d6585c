// Throughput of the in-memory conversion core, beside memcpy of the same
// buffer as the ceiling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/assets/asset_index.hpp"
#include "cli/listeners/missing_resources.hpp"
#include "cli/report/report.hpp"
#include "rewrite/tracks.hpp"
#include "testing/book_generator.hpp"
#include "testing/in_memory.hpp"
#include "testing/memory_stream.hpp"

namespace bookconv::bench {
namespace {

using testing::BookMix;
using testing::generate_book;

constexpr std::size_t kBookBytes = 16 << 20;

const std::string& book(BookMix mix) {
    static const std::string realistic = generate_book(kBookBytes, BookMix::REALISTIC);
    static const std::string text = generate_book(kBookBytes, BookMix::PURE_TEXT);
    static const std::string dense = generate_book(kBookBytes, BookMix::TAG_DENSE);
    switch (mix) {
        case BookMix::PURE_TEXT:
            return text;
        case BookMix::TAG_DENSE:
            return dense;
        default:
            return realistic;
    }
}

// Takes the converted book and lets it go, so that what is measured is the
// conversion alone; bookconv as a process, writes included, is measured by
// bench/compare.sh.
class CountingSink : public ByteSink {
  public:
    void write(const char* data, std::size_t size) override {
        benchmark::DoNotOptimize(data);
        bytes += size;
    }
    std::size_t bytes = 0;
};

void convert(benchmark::State& state, BookMix mix) {
    const std::string& input = book(mix);
    CountingSink converted, trace;
    for (auto _ : state) {
        MemorySource source(input);
        testing::convert_stream(source, converted, trace, ScanMode::FAST, kStreamBufferBytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_ConvertRealistic(benchmark::State& state) {
    convert(state, BookMix::REALISTIC);
}

// The same with the report on: every rewrite, resource and drop written as
// JSON text, and the book's line of the report put together, as --report does
// for each book.
void BM_ConvertRealisticReported(benchmark::State& state) {
    const std::string& input = book(BookMix::REALISTIC);
    CountingSink converted, trace;
    std::size_t report_bytes = 0;
    BookResult converted_book;
    converted_book.outcome = BookOutcome::CONVERTED;
    cli::SpillFile spill;
    for (auto _ : state) {
        MemorySource source(input);
        cli::BookReport report(spill);
        testing::convert_stream(source, converted, trace, ScanMode::FAST, kStreamBufferBytes,
                                &report);
        CountingSink line;
        report.write_line("book.txt", converted_book, line);
        report_bytes = line.bytes;
    }
    state.counters["report_bytes"] = static_cast<double>(report_bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
// An observer that hears everything and keeps nothing: with one attached the
// scanner tells of every tag and takes no shortcut that would hide one, as
// it does for --report, --resources and --assets alike.
class Listening : public ConversionObserver {
  public:
    void at_line(std::size_t line) override { benchmark::DoNotOptimize(line); }
    void changed(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void resource(std::string_view, std::string_view, std::string_view source) override {
        benchmark::DoNotOptimize(source.data());
    }
    void dropped_tag(std::string_view) override {}
    void dropped_hidden_block(std::size_t) override {}
    void left_open(OpenMarkup, std::string_view) override {}
};

void BM_ConvertRealisticObserved(benchmark::State& state) {
    const std::string& input = book(BookMix::REALISTIC);
    CountingSink converted, trace;
    for (auto _ : state) {
        MemorySource source(input);
        Listening listening;
        testing::convert_stream(source, converted, trace, ScanMode::FAST, kStreamBufferBytes,
                                &listening);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// The paths of a data folder of `files` files below it: what the generated
// books name, but one name in ten and one title, in another letter case;
// then filler in folders of 1,000, every third name Japanese, in UTF-8.
std::vector<std::string> data_folder_paths(std::size_t files) {
    std::vector<std::string> paths;
    for (int n = 10; n < 90; ++n) {
        if (n % 10 == 3) continue;
        const std::string number = std::to_string(n);
        for (const std::string& name : {"Y77/Chara_" + number + ".y77", "Y77/BG" + number + ".Y77",
                                        "Y77/face_" + number + ".Y77", "WAV/se" + number + ".wav"})
            paths.push_back("BLIVA_TE/" + name);
    }
    for (const Track& track : kTracks) {
        if (track.name != "23.cda")
            paths.push_back("BLIVA_TE/" + std::string(track.readable) + ".ogg");
    }
    for (std::size_t i = 0; paths.size() < files; ++i) {
        const std::string number = std::to_string(10000 + i % 1000).substr(1);
        paths.push_back("BLIVA_TE/EV/e" + std::to_string(i / 1000) + "/" +
                        (i % 3 == 0 ? "イベント_" : "EV") + number + ".Y77");
    }
    return paths;
}

// The index of a data folder of 100,000 files made from their paths: the
// work of --assets on the names, without the system's listing of folders
// (bench/assets_compare.sh measures the whole).
void BM_AssetIndexOf100000Names(benchmark::State& state) {
    const std::vector<std::string> paths = data_folder_paths(100000);
    for (auto _ : state) {
        cli::AssetIndex index;
        for (const std::string& path : paths) index.add_file(path);
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

// The conversion with every resource looked up in that index as --assets
// does it, beside BM_ConvertRealisticObserved: the difference is the
// lookups' cost.
void BM_ConvertRealisticChecked(benchmark::State& state) {
    static const cli::AssetIndex index = [] {
        cli::AssetIndex made;
        for (const std::string& path : data_folder_paths(100000)) made.add_file(path);
        return made;
    }();
    const std::string& input = book(BookMix::REALISTIC);
    CountingSink converted, trace;
    std::size_t missing = 0;
    for (auto _ : state) {
        MemorySource source(input);
        cli::BookResourceCheck check(index);
        testing::convert_stream(source, converted, trace, ScanMode::FAST, kStreamBufferBytes,
                                &check);
        missing = check.missing().size();
    }
    state.counters["missing"] = static_cast<double>(missing);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_ConvertPureText(benchmark::State& state) {
    convert(state, BookMix::PURE_TEXT);
}
void BM_ConvertTagDense(benchmark::State& state) {
    convert(state, BookMix::TAG_DENSE);
}

// A book that is one pass-through block: everything goes through as it is,
// byte by byte through the scanner's block state.
void BM_ConvertPassThrough(benchmark::State& state) {
    static const std::string block = "<#" + book(BookMix::PURE_TEXT) + "#>";
    CountingSink converted, trace;
    for (auto _ : state) {
        MemorySource source(block);
        testing::convert_stream(source, converted, trace, ScanMode::FAST, kStreamBufferBytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

// The stream buffers at other sizes (KiB, the second argument) for the
// realistic (0) and the dense (1) book: what fits the caches best.
void BM_ConvertWithBuffers(benchmark::State& state) {
    const std::string& input = book(state.range(0) == 0 ? BookMix::REALISTIC : BookMix::TAG_DENSE);
    const auto buffer = static_cast<std::size_t>(state.range(1)) << 10;
    CountingSink converted, trace;
    for (auto _ : state) {
        MemorySource source(input);
        testing::convert_stream(source, converted, trace, ScanMode::FAST, buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void memcpy_of(benchmark::State& state, BookMix mix) {
    const std::string& input = book(mix);
    std::unique_ptr<char[]> copy(new char[input.size()]);
    for (auto _ : state) {
        std::memcpy(copy.get(), input.data(), input.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
void BM_MemcpyRealistic(benchmark::State& state) {
    memcpy_of(state, BookMix::REALISTIC);
}
void BM_MemcpyPureText(benchmark::State& state) {
    memcpy_of(state, BookMix::PURE_TEXT);
}

// Medians of repetitions (--benchmark_repetitions) are the figures to compare.
// A "fastest" statistic cannot be given here: Google Benchmark applies one
// statistic function to the time and to the rate alike, so the minimum time
// would come with the minimum, that is the slowest, rate.
BENCHMARK(BM_MemcpyRealistic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRealistic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRealisticReported)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRealisticObserved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRealisticChecked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetIndexOf100000Names)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPureText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertPureText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertTagDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertPassThrough)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertWithBuffers)
    ->ArgsProduct({{0, 1}, {64, 128, 256}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bookconv::bench

BENCHMARK_MAIN();
