#!/usr/bin/env bash
# Runs libFuzzer targets for a while each, one after another, from their seeds.
#
#   fuzz/run.sh SECONDS [TARGET...]     (default: fuzz_json fuzz_utf8 fuzz_verify fuzz_signature)
#
# Needs the fuzz preset built: cmake --preset fuzz && cmake --build --preset fuzz
# Each target runs as one process (no -jobs or -workers). Seeds: the kept inputs
# in fuzz/corpus/<target>/, the shared JSON parsing suite beside the repository
# (for fuzz_json and fuzz_utf8) and fuzz/json.dict for the JSON tokens. New
# inputs that grow coverage go to build/fuzz/corpus/<target>/ and later runs
# start from them. A crash is written to build/fuzz/artifacts/ and ends the
# script with a non-zero status: copy the input into fuzz/corpus/<target>/ as
# regression-<what> so that the replay test keeps it. Extra libFuzzer flags can
# be given in FUZZ_FLAGS (e.g. FUZZ_FLAGS=-seed=1).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
((${#targets[@]})) || targets=(fuzz_json fuzz_utf8 fuzz_verify fuzz_signature)
suite=../shared/testdata/json-suite/test_parsing

for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus" build/fuzz/artifacts
  seeds=(fuzz/corpus/"$target")
  flags=()
  case $target in
    fuzz_json)
      [[ ! -d $suite ]] || seeds+=("$suite")
      flags+=(-dict=fuzz/json.dict -max_len=8192) ;;
    fuzz_utf8)
      [[ ! -d $suite ]] || seeds+=("$suite")
      flags+=(-max_len=4096) ;;
    fuzz_verify)
      flags+=(-dict=fuzz/json.dict -max_len=16384) ;;
    fuzz_signature)
      flags+=(-dict=fuzz/signature.dict -max_len=8192) ;;
  esac
  echo "== $target for ${seconds}s"
  # shellcheck disable=SC2086  # FUZZ_FLAGS is a list of flags
  build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/"$target"- "${flags[@]}" ${FUZZ_FLAGS:-} \
    "$corpus" "${seeds[@]}"
done
