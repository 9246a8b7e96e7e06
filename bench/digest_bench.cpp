// Digest cost: the per-call overhead of a link digest (a few hundred bytes,
// one per entry) under libcrypto's calling styles, and the throughput of the
// streamed log and asset digests by update size.
//
//   cmake --preset release && cmake --build --preset release --target digest_bench
//   build/release/bench/digest_bench [--benchmark_filter=REGEX] [--benchmark_repetitions=5]
//
// Bytes are the message bytes digested.
// The low-level one-shot call is deprecated in libcrypto 3; it is measured
// here only to know what the provider layer costs per call.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bench/realistic_log.hpp"
#include "checks/digest_hex.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"

namespace talvane {
namespace {

std::string message_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

void set_message_counters(benchmark::State& state, std::size_t size) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

const EVP_MD* fetched_sha256() {
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method;
}

// Message sizes: a short link, a realistic link text, a long one.
#define TALVANE_MESSAGE_SIZES ->Arg(64)->Arg(300)->Arg(4096)

// The library's digest text, as the chain walk calls it.
void BM_DigestHex(benchmark::State& state) {
  const std::string message = message_of(static_cast<std::size_t>(state.range(0)));
  DigestHex hex;
  for (auto _ : state) {
    detail::digest_hex(message, hex);
    benchmark::DoNotOptimize(hex);
  }
  set_message_counters(state, message.size());
}
BENCHMARK(BM_DigestHex) TALVANE_MESSAGE_SIZES;

// One context, re-initialised with the method fetched once.
void BM_EvpReusedContextFetchedOnce(benchmark::State& state) {
  const std::string message = message_of(static_cast<std::size_t>(state.range(0)));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex2(context, fetched_sha256(), nullptr);
    EVP_DigestUpdate(context, message.data(), message.size());
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  set_message_counters(state, message.size());
}
BENCHMARK(BM_EvpReusedContextFetchedOnce) TALVANE_MESSAGE_SIZES;

// One context, re-initialised with the implicitly fetched method.
void BM_EvpReusedContextImplicitFetch(benchmark::State& state) {
  const std::string message = message_of(static_cast<std::size_t>(state.range(0)));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    EVP_DigestUpdate(context, message.data(), message.size());
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  set_message_counters(state, message.size());
}
BENCHMARK(BM_EvpReusedContextImplicitFetch) TALVANE_MESSAGE_SIZES;

// The EVP one-shot call, which makes and frees a context each time.
void BM_EvpOneShot(benchmark::State& state) {
  const std::string message = message_of(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(message.data(), message.size(), digest, &length, fetched_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  set_message_counters(state, message.size());
}
BENCHMARK(BM_EvpOneShot) TALVANE_MESSAGE_SIZES;

// Copying a context that was initialised once, instead of initialising anew.
void BM_EvpCopyOfInitialisedContext(benchmark::State& state) {
  const std::string message = message_of(static_cast<std::size_t>(state.range(0)));
  EVP_MD_CTX* initial = EVP_MD_CTX_new();
  EVP_DigestInit_ex2(initial, fetched_sha256(), nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_MD_CTX_copy_ex(context, initial);
    EVP_DigestUpdate(context, message.data(), message.size());
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  EVP_MD_CTX_free(initial);
  set_message_counters(state, message.size());
}
BENCHMARK(BM_EvpCopyOfInitialisedContext) TALVANE_MESSAGE_SIZES;

// The deprecated low-level one-shot call: the block function without the provider layer.
void BM_LowLevelOneShot(benchmark::State& state) {
  const std::string message = message_of(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  set_message_counters(state, message.size());
}
BENCHMARK(BM_LowLevelOneShot) TALVANE_MESSAGE_SIZES;

// The deprecated low-level context calls: no provider lookup, no allocation.
void BM_LowLevelContext(benchmark::State& state) {
  const std::string message = message_of(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX context;
  for (auto _ : state) {
    SHA256_Init(&context);
    SHA256_Update(&context, message.data(), message.size());
    SHA256_Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  set_message_counters(state, message.size());
}
BENCHMARK(BM_LowLevelContext) TALVANE_MESSAGE_SIZES;

// Streamed digest throughput by update size: one entry's canonical text per
// update, or batches of many.
void BM_Sha256Update(benchmark::State& state) {
  const std::string chunk = message_of(static_cast<std::size_t>(state.range(0)));
  constexpr std::size_t kTotal = std::size_t{16} << 20;
  const std::size_t updates = kTotal / chunk.size();
  for (auto _ : state) {
    Sha256 digest;
    for (std::size_t i = 0; i < updates; ++i) digest.update(chunk);
    benchmark::DoNotOptimize(digest.finish_text());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * updates * chunk.size()));
}
BENCHMARK(BM_Sha256Update)->Arg(330)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The chain link of every realistic entry: link text and its digest.
void BM_ChainLinkDigest(benchmark::State& state) {
  static const std::vector<std::string> links = [] {
    std::vector<std::string> texts;
    JsonReader reader;
    std::string previous(64, '0');
    for (std::string_view line : bench::realistic_log().lines) {
      texts.push_back(link_text(previous, **reader.read(line)));
    }
    return texts;
  }();
  std::size_t bytes = 0;
  for (const std::string& link : links) bytes += link.size();
  DigestHex hex;
  for (auto _ : state) {
    for (const std::string& link : links) {
      detail::digest_hex(link, hex);
      benchmark::DoNotOptimize(hex);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * links.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ChainLinkDigest);

}  // namespace
}  // namespace talvane
