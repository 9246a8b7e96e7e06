// The work profile's cost per entry, which the log pass adds to every line:
// reading the timestamp, finding the station's lane, counting in two sets of
// bins and the order figures; and the cost of appending a block's profile in
// log order, which the ordered step pays once per block. Then the page of a
// profile, whose cost does not depend on the log's length.
//
//   cmake --preset release && cmake --build --preset release --target profile_bench
//   build/release/bench/profile_bench [--benchmark_filter=REGEX] [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "report/html_page.hpp"
#include "talvane/profile.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane {
namespace {

struct Texts {
  std::vector<std::string> timestamps;
  std::vector<std::string> stations;
};

// `count` entries three seconds apart at `station_count` stations, with a pause of two hours now and then.
Texts entries(std::size_t count, std::size_t station_count) {
  Texts texts;
  std::int64_t second = 0;
  char timestamp[64];
  for (std::size_t i = 0; i < count; ++i) {
    second += i % 2000 == 0 ? 7200 : 3;
    std::snprintf(timestamp, sizeof timestamp, "2024-03-%02dT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(1 + second / 86'400 % 28), static_cast<int>(second / 3600 % 24),
                  static_cast<int>(second / 60 % 60), static_cast<int>(second % 60), static_cast<int>(i % 1000));
    texts.timestamps.emplace_back(timestamp);
    texts.stations.push_back("station " + std::to_string(i * 7 % station_count));
  }
  return texts;
}

void BM_AddEntry(benchmark::State& state) {
  const Texts texts = entries(100'000, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    WorkProfile profile;
    for (std::size_t i = 0; i < texts.timestamps.size(); ++i) profile.add_entry(texts.timestamps[i], texts.stations[i]);
    benchmark::DoNotOptimize(profile.entries());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.timestamps.size()));
}
// 4 stations: a drawing session; 100: more than a profile names, every entry searching them all.
BENCHMARK(BM_AddEntry)->Arg(4)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ReadTimestamp(benchmark::State& state) {
  const Texts texts = entries(10'000, 4);
  for (auto _ : state) {
    for (const std::string& text : texts.timestamps) benchmark::DoNotOptimize(read_timestamp(text));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.timestamps.size()));
}
BENCHMARK(BM_ReadTimestamp);

// Blocks of 1600 entries (a log pass block of about 512 KiB of 330-byte lines), appended in order.
void BM_AppendBlocks(benchmark::State& state) {
  const Texts texts = entries(1600 * 50, 4);
  std::vector<WorkProfile> blocks(50);
  for (std::size_t i = 0; i < texts.timestamps.size(); ++i) blocks[i / 1600].add_entry(texts.timestamps[i], texts.stations[i]);
  for (auto _ : state) {
    WorkProfile whole;
    for (const WorkProfile& block : blocks) whole.append(block);
    benchmark::DoNotOptimize(whole.entries());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks.size()));
}
BENCHMARK(BM_AppendBlocks)->Unit(benchmark::kMicrosecond);

void BM_Page(benchmark::State& state) {
  const tools::EvidenceSet set = tools::example_evidence();
  const report::SetOutcome outcome{{"m", "l", "a"}, 0, *verify_evidence(set.manifest, set.log, set.asset)};
  const Texts texts = entries(100'000, 30);
  WorkProfile profile;
  for (std::size_t i = 0; i < texts.timestamps.size(); ++i) profile.add_entry(texts.timestamps[i], texts.stations[i]);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string page = report::html_page(outcome, profile);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Page)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvane
