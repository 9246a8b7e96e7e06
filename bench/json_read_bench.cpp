// Reading cost per action-log entry: UTF-8 check, line splitting and the JSON
// reader, on realistic generated entries.
//
//   cmake --preset release && cmake --build --preset release --target json_read_bench
//   build/release/bench/json_read_bench [--benchmark_filter=REGEX] [--benchmark_repetitions=5]
//
// Items are entries (or lines); bytes are the bytes of the log lines read.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "bench/realistic_log.hpp"
#include "evidence/log_lines.hpp"
#include "json/number.hpp"
#include "json/string_scan.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "talvane/utf8.hpp"

namespace talvane {
namespace {

void set_entry_counters(benchmark::State& state, const bench::RealisticLog& log) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.bytes_of_lines()));
}

// One reused reader over every line, as the log pass reads them.
void BM_ReadEntry(benchmark::State& state) {
  const bench::RealisticLog& log = bench::realistic_log();
  JsonReader reader;
  for (auto _ : state) {
    for (std::string_view line : log.lines) {
      auto entry = reader.read(line);
      benchmark::DoNotOptimize(entry);
    }
  }
  set_entry_counters(state, log);
}
BENCHMARK(BM_ReadEntry);

void BM_ValidUtf8(benchmark::State& state) {
  const bench::RealisticLog& log = bench::realistic_log();
  for (auto _ : state) {
    for (std::string_view line : log.lines) benchmark::DoNotOptimize(is_valid_utf8(line));
  }
  set_entry_counters(state, log);
}
BENCHMARK(BM_ValidUtf8);

void BM_BlankLine(benchmark::State& state) {
  const bench::RealisticLog& log = bench::realistic_log();
  for (auto _ : state) {
    for (std::string_view line : log.lines) benchmark::DoNotOptimize(detail::is_blank_line(line));
  }
  set_entry_counters(state, log);
}
BENCHMARK(BM_BlankLine);

// Finding the end of every plain run of string content in the log text, with
// the word scan (arg 1) or the bytewise scan (arg 0).
void BM_StringRunScan(benchmark::State& state) {
  const bench::RealisticLog& log = bench::realistic_log();
  const bool word_scan = state.range(0) != 0;
  const char* const end = log.text.data() + log.text.size();
  for (auto _ : state) {
    for (const char* p = log.text.data(); p < end;) {
      p = word_scan ? detail::find_run_end(p, end) : detail::find_run_end_bytewise(p, end);
      benchmark::DoNotOptimize(p);
      ++p;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.text.size()));
}
BENCHMARK(BM_StringRunScan)->Arg(0)->Arg(1);

// Copying every plain run of string content in the log text while finding its
// end, as the canonical rewriter does: eight-byte words (arg 0) or sixteen-byte
// vector compares (arg 1).
void BM_StringRunCopy(benchmark::State& state) {
  const bench::RealisticLog& log = bench::realistic_log();
  const bool vectors = state.range(0) != 0;
  std::string out(log.text.size(), '\0');
  const char* const begin = log.text.data();
  const char* const end = begin + log.text.size();
  for (auto _ : state) {
    for (const char* p = begin; p < end;) {
      char* to = out.data() + (p - begin);
      p = (vectors ? detail::copy_plain_run(p, end, to) : detail::copy_plain_run_words(p, end, to)).end;
      benchmark::DoNotOptimize(p);
      ++p;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.text.size()));
}
BENCHMARK(BM_StringRunCopy)->Arg(0)->Arg(1);

// The numbers of a realistic entry: coordinates and opacities with two decimals.
void BM_ReadNumber(benchmark::State& state) {
  static const std::string_view kNumbers[] = {"1647.62", "728.80", "0.71", "16", "3", "0.63", "193.31", "21.12"};
  for (auto _ : state) {
    for (std::string_view text : kNumbers) {
      benchmark::DoNotOptimize(detail::read_number(text.data(), text.data() + text.size()));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(kNumbers)));
}
BENCHMARK(BM_ReadNumber);

// The reading side of the log pass over a block of lines: the text cut into
// lines, every line checked for UTF-8, blank lines skipped, entries read.
void BM_ScanLog(benchmark::State& state) {
  const bench::RealisticLog& log = bench::realistic_log();
  JsonReader reader;
  std::size_t entries = 0;
  for (auto _ : state) {
    detail::LogLineFaults faults;
    detail::read_log_entries(reader, log.text, detail::LineUtf8::Check, faults, [&entries](const JsonValue&) { ++entries; });
  }
  benchmark::DoNotOptimize(entries);
  set_entry_counters(state, log);
}
BENCHMARK(BM_ScanLog);

}  // namespace
}  // namespace talvane
