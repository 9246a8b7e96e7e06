// The whole per-entry work of a run, without file reading: the log checker on
// parsed entries (canonical text, log digest, link text, link digest), the
// log pass of a verification over a log held in memory (lines as they are
// written, and the same lines in their canonical form; on the calling thread
// and on two workers), and a verification of evidence held in memory.
//
//   cmake --preset release && cmake --build --preset release --target log_check_bench
//   build/release/bench/log_check_bench [--benchmark_filter=REGEX] [--benchmark_repetitions=5]
//
// Items are entries; bytes are the bytes of the log lines.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bench/realistic_log.hpp"
#include "evidence/split_action_log.hpp"
#include "talvane/checks.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "talvane/verify.hpp"
#include "tools/evidence_builder.hpp"
#include "verify/log_pipeline.hpp"

namespace talvane {
namespace {

// Counts the first `entries` lines of the realistic log as processed per iteration.
void set_entry_counters(benchmark::State& state, std::size_t entries) {
  const bench::RealisticLog& log = bench::realistic_log();
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < entries; ++i) bytes += log.lines[i].size();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CheckerAddEntry(benchmark::State& state) {
  static const std::vector<JsonDocument> entries = [] {
    auto split = split_action_log(bench::realistic_log().text);
    split->resize(bench::kParsedEntries);
    return std::move(*split);
  }();
  for (auto _ : state) {
    ActionLogChecker checker(tools::kDefaultChainRoot);
    for (const JsonDocument& entry : entries) checker.add_entry(entry.root());
    benchmark::DoNotOptimize(checker.finish());
  }
  set_entry_counters(state, entries.size());
}
BENCHMARK(BM_CheckerAddEntry);

void BM_VerifyInMemory(benchmark::State& state) {
  static const tools::EvidenceSet evidence = [] {
    std::vector<std::string> entries;
    for (std::uint64_t i = 0; i < bench::kWorkloadEntries; ++i) entries.push_back(tools::realistic_entry(i, 1));
    return tools::make_evidence(entries, tools::tiny_png());
  }();
  for (auto _ : state) {
    auto verified = verify_evidence(evidence.manifest, evidence.log, evidence.asset);
    if (!verified || !verified->checks.verified()) state.SkipWithError("the generated evidence did not verify");
    benchmark::DoNotOptimize(verified);
  }
  set_entry_counters(state, bench::kWorkloadEntries);
}
BENCHMARK(BM_VerifyInMemory);

// The realistic log with every line written as its canonical text: the same
// entries, the same digests.
const std::string& canonical_log_text() {
  static const std::string text = [] {
    std::string joined;
    for (std::string_view line : bench::realistic_log().lines) {
      joined += canonical_text(parse_json(line)->root());
      joined += '\n';
    }
    return joined;
  }();
  return text;
}

// Arguments: 0 for the lines as written, 1 for their canonical form; the number of workers.
void BM_LogPass(benchmark::State& state) {
  const std::string& text = state.range(0) == 0 ? bench::realistic_log().text : canonical_log_text();
  const auto workers = static_cast<unsigned>(state.range(1));
  for (auto _ : state) {
    detail::LogPipeline pass(tools::kDefaultChainRoot, workers);
    pass.feed(text);
    pass.finish();
    LogFindings findings = pass.findings();
    if (!findings.chain_intact) state.SkipWithError("the generated log did not verify");
    benchmark::DoNotOptimize(findings);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bench::kWorkloadEntries));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Real time: the workers' processor time is not the calling thread's.
BENCHMARK(BM_LogPass)->UseRealTime()->ArgNames({"canonical", "workers"})->Args({0, 0})->Args({1, 0})->Args({0, 2})->Args({1, 2});

}  // namespace
}  // namespace talvane
