// Canonical text cost per action-log entry: whole entries, their params, and
// the floating-point numbers in them.
//
//   cmake --preset release && cmake --build --preset release --target canonical_bench
//   build/release/bench/canonical_bench [--benchmark_filter=REGEX] [--benchmark_repetitions=5]
//
// The rewriter and the canonical check on the same canonical lines, side by side:
//   build/release/bench/canonical_bench --benchmark_filter=CanonicalLine --benchmark_repetitions=5
//
// Items are entries (or numbers); bytes are the canonical bytes written, or for
// the line benchmarks the bytes of the lines read.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/realistic_log.hpp"
#include "evidence/split_action_log.hpp"
#include "json/canonical_check.hpp"
#include "json/canonical_rewrite.hpp"
#include "json/float_text.hpp"
#include "json/json_factory.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"

namespace talvane {
namespace {

// The realistic entries, parsed once.
const std::vector<JsonDocument>& parsed_entries() {
  static const std::vector<JsonDocument> entries = [] {
    auto split = split_action_log(bench::realistic_log().text);
    split->resize(bench::kParsedEntries);
    return std::move(*split);
  }();
  return entries;
}

void collect_floats(const JsonValue& value, std::vector<JsonValue>& out) {
  if (value.is_number() && value.number_class() == NumberClass::Floating) out.push_back(value);
  if (value.is_array()) {
    for (const JsonValue& element : value.elements()) collect_floats(element, out);
  }
  if (value.is_object()) {
    for (const JsonMember& member : value.members()) collect_floats(member.value, out);
  }
}

// Every number of the floating class in the realistic entries, as read.
const std::vector<JsonValue>& realistic_floats() {
  static const std::vector<JsonValue> floats = [] {
    std::vector<JsonValue> found;
    for (const JsonDocument& entry : parsed_entries()) collect_floats(entry.root(), found);
    return found;
  }();
  return floats;
}

void BM_CanonicalEntry(benchmark::State& state) {
  std::string text;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const JsonDocument& entry : parsed_entries()) {
      text.clear();
      append_canonical_text(entry.root(), text);
      bytes += text.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * parsed_entries().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CanonicalEntry);

void BM_CanonicalParams(benchmark::State& state) {
  std::string text;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const JsonDocument& entry : parsed_entries()) {
      text.clear();
      append_canonical_text(member_of(entry.root(), "params"), text);
      bytes += text.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * parsed_entries().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CanonicalParams);

// The numbers of the floating class of the realistic entries, each written alone.
void BM_CanonicalFloat(benchmark::State& state) {
  const std::vector<JsonValue>& floats = realistic_floats();
  std::string text;
  for (auto _ : state) {
    for (const JsonValue& number : floats) {
      text.clear();
      append_canonical_text(number, text);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * floats.size()));
}
BENCHMARK(BM_CanonicalFloat);

// The shortest-digits writer alone, on the same doubles.
void BM_FloatTextShortest(benchmark::State& state) {
  const std::vector<JsonValue>& floats = realistic_floats();
  char text[detail::kMaxFloatText];
  for (auto _ : state) {
    for (const JsonValue& number : floats) {
      benchmark::DoNotOptimize(detail::write_float_text(number.as_floating(), text));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * floats.size()));
}
BENCHMARK(BM_FloatTextShortest);

// The same doubles written from the decimal their text gave, where provably the same text.
void BM_FloatTextFromDecimal(benchmark::State& state) {
  const std::vector<JsonValue>& floats = realistic_floats();
  char text[detail::kMaxFloatText];
  for (auto _ : state) {
    for (const JsonValue& number : floats) {
      std::uint64_t significand = 0;
      std::int32_t exponent = 0;
      if (!detail::JsonFactory::decimal_of(number, significand, exponent)) state.SkipWithError("no decimal kept");
      benchmark::DoNotOptimize(detail::write_float_text_from_decimal(number.as_floating(), significand, exponent, text));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * floats.size()));
}
BENCHMARK(BM_FloatTextFromDecimal);

// Plain decimals as the entries write them, laid out straight from their text.
void BM_FloatTextOfPlainDecimal(benchmark::State& state) {
  static const std::string_view kNumbers[] = {"1647.62", "728.80", "0.71", "770.05", "1461.40", "0.63", "193.31", "21.12"};
  char text[detail::kMaxFloatText];
  for (auto _ : state) {
    for (std::string_view number : kNumbers) {
      benchmark::DoNotOptimize(detail::write_float_text_of_plain_decimal(number, text));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(kNumbers)));
}
BENCHMARK(BM_FloatTextOfPlainDecimal);

// Reading each line of `log` and writing its value, the plain way the log
// pass would take without the rewriter.
void read_then_write_lines(benchmark::State& state, const bench::RealisticLog& log) {
  JsonReader reader;
  std::string text;
  for (auto _ : state) {
    for (std::string_view line : log.lines) {
      text.clear();
      append_canonical_text(**reader.read(line), text);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.bytes_of_lines()));
}

void BM_ReadThenWriteLine(benchmark::State& state) { read_then_write_lines(state, bench::realistic_log()); }
BENCHMARK(BM_ReadThenWriteLine);

// The rewriter: the canonical text of each line written while it is read.
void BM_RewriteLine(benchmark::State& state) {
  const bench::RealisticLog& log = bench::realistic_log();
  detail::CanonicalRewriter rewriter;
  std::string text;
  for (auto _ : state) {
    for (std::string_view line : log.lines) {
      text.clear();
      if (!rewriter.rewrite_object(line, text)) state.SkipWithError("a realistic line was not rewritten");
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.bytes_of_lines()));
}
BENCHMARK(BM_RewriteLine);

// The realistic lines as a recorder that writes canonical text writes them:
// keys in byte order ("hash" among them), no whitespace, canonical numbers.
const std::vector<std::string>& canonical_lines() {
  static const std::vector<std::string> lines = [] {
    JsonReader reader;
    std::vector<std::string> made;
    for (std::string_view line : bench::realistic_log().lines) made.push_back(canonical_text(**reader.read(line)));
    return made;
  }();
  return lines;
}

std::int64_t bytes_of(const std::vector<std::string>& lines) {
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  return static_cast<std::int64_t>(bytes);
}

// The rewriter on lines that are canonical already: what confirming them saves.
void BM_RewriteCanonicalLine(benchmark::State& state) {
  const std::vector<std::string>& lines = canonical_lines();
  detail::CanonicalRewriter rewriter;
  std::string text;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      text.clear();
      if (!rewriter.rewrite_object(line, text)) state.SkipWithError("a canonical line was not rewritten");
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes_of(lines));
}
BENCHMARK(BM_RewriteCanonicalLine);

// The check that a line is its own canonical text, on the same lines.
void BM_CheckCanonicalLine(benchmark::State& state) {
  const std::vector<std::string>& lines = canonical_lines();
  detail::CanonicalCheck check;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      if (!check.is_canonical_object(line)) state.SkipWithError("a canonical line was not confirmed");
      benchmark::DoNotOptimize(check.members().data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes_of(lines));
}
BENCHMARK(BM_CheckCanonicalLine);

// Rich lines, read and written the plain way.
void BM_ReadThenWriteRichLine(benchmark::State& state) { read_then_write_lines(state, bench::rich_log()); }
BENCHMARK(BM_ReadThenWriteRichLine);

// Rich lines the way the log pass takes them: the rewriter, and reading and
// writing where it declines a line (counted in "declined", per pass).
void BM_RewriteRichLine(benchmark::State& state) {
  const bench::RealisticLog& log = bench::rich_log();
  detail::CanonicalRewriter rewriter;
  JsonReader reader;
  std::string text;
  std::size_t declined = 0;
  for (auto _ : state) {
    declined = 0;
    for (std::string_view line : log.lines) {
      text.clear();
      if (!rewriter.rewrite_object(line, text)) {
        ++declined;
        append_canonical_text(**reader.read(line), text);
      }
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.counters["declined"] = static_cast<double>(declined);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.bytes_of_lines()));
}
BENCHMARK(BM_RewriteRichLine);

}  // namespace
}  // namespace talvane
