// One signature check against an allowed-signers file of 1 line and of
// 100,000 lines: the key is found through the file's index, so the check
// costs the same whatever the file's length (verifying the signature is most
// of it). Loading the long file is timed too: it is paid once per run.
//
//   build/release/bench/signature_check_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "talvane/signature.hpp"
#include "text/base64.hpp"
#include "tools/signed_example.hpp"

namespace {

using talvane::tools::kManifestSignature;
using talvane::tools::kSignedManifest;
using talvane::tools::kSignerKey;

// `lines` lines: other keys for other principals, the signer's key on the last.
std::string allowed_signers(std::int64_t lines) {
  std::mt19937_64 random(7);
  std::string text;
  for (std::int64_t i = 1; i < lines; ++i) {
    std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
    for (int b = 0; b < 32; ++b) blob.push_back(static_cast<char>(random()));
    std::string base64 = talvane::detail::encode_base64_unpadded(blob);
    while (base64.size() % 4 != 0) base64 += '=';
    text += "user" + std::to_string(i) + "@example.org ssh-ed25519 " + base64 + "\n";
  }
  return text + "author@example.org " + std::string(kSignerKey) + "\n";
}

void BM_CheckSignature(benchmark::State& state) {
  auto signers = talvane::AllowedSigners::parse(allowed_signers(state.range(0)));
  if (!signers) {
    state.SkipWithError(signers.error().description().c_str());
    return;
  }
  talvane::SignatureOptions options;
  options.identity = "author@example.org";
  for (auto _ : state) {
    talvane::SignatureCheck check = talvane::check_signature(kSignedManifest, kManifestSignature, *signers, options);
    if (check.status != talvane::SignatureStatus::Valid) state.SkipWithError(check.reason.c_str());
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(BM_CheckSignature)->Arg(1)->Arg(100000);

void BM_LoadAllowedSigners(benchmark::State& state) {
  const std::string text = allowed_signers(state.range(0));
  for (auto _ : state) {
    auto signers = talvane::AllowedSigners::parse(text);
    benchmark::DoNotOptimize(signers);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadAllowedSigners)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
