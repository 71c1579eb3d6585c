// Throughput of the in-memory conversion core, beside memcpy of the same
// buffer as the ceiling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/report/report.hpp"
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
