#!/usr/bin/env bash
# Runs libFuzzer targets for a while each, from their seed corpora.
#
#   fuzz/run.sh SECONDS [TARGET...]     (default: every target)
#
# Needs the fuzz preset built: cmake --preset fuzz && cmake --build --preset fuzz
# New inputs that grow coverage go to build/fuzz/corpus/<target>/; a crash is
# written to build/fuzz/artifacts/ and ends the run with a non-zero status (copy
# the input into fuzz/corpus/<target>/ so that the replay test keeps it).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
((${#targets[@]})) || targets=(fuzz_json fuzz_utf8 fuzz_verify)
suite=../shared/testdata/json-suite/test_parsing

for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus" build/fuzz/artifacts
  seeds=(fuzz/corpus/"$target")
  [[ $target != fuzz_json || ! -d $suite ]] || seeds+=("$suite")
  echo "== $target for ${seconds}s"
  build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/"$target"- "$corpus" "${seeds[@]}"
done
