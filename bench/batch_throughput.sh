#!/usr/bin/env bash
# Times `talvane inspect` against talvane-verify on the same evidence.
#
#   bench/batch_throughput.sh [BUILD_DIR] [RUNS]     (defaults: build/release 5)
#
# Batch: 10,000 small evidence sets (5 entries, a 4 KiB asset each), verified
#   by `talvane inspect --batch FILE --jobs 2 --json` and by talvane-verify run
#   once per set, two at a time (`xargs -P 2`). The ratio of the two wall times
#   is the batch's throughput gain.
# Large: one set of 1,000,000 entries and a 64 MiB asset (bench/workloads.sh's
#   W1), through `talvane inspect --json` and through talvane-verify.
# Sets are generated once into BUILD_DIR/inspect-sets/ (and BUILD_DIR/workloads/w1/)
# and reused. Each command runs once untimed so that every file is in the page
# cache, then RUNS times, the two commands alternating so that a load on the
# machine falls on both alike; the untimed run goes through `/usr/bin/time`
# for the peak memory. The table gives medians of wall time and processor time
# (user + system) and that peak resident memory. A run that does not verify every set stops
# the script: its time would mean nothing.
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
talvane="$build/talvane"
verify="$build/talvane-verify"
generate="$build/talvane-make-evidence"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools "$talvane" "$verify" "$generate" /usr/bin/time

sets=10000
sets_dir="$build/inspect-sets"
if [[ ! -f $sets_dir/.complete ]]; then
  echo "generating $sets evidence sets in $sets_dir..." >&2
  rm -rf "$sets_dir" && mkdir -p "$sets_dir"
  seq 1 "$sets" | xargs -P 2 -I{} "$generate" --entries 5 --asset-bytes 4096 --seed {} --out "$sets_dir/set{}"
  for ((i = 1; i <= sets; i++)); do
    printf '%s\t%s\t%s\n' "$sets_dir/set$i/provenance.json" "$sets_dir/set$i/actions.jsonl" "$sets_dir/set$i/asset.bin"
  done >"$sets_dir/batch.tsv"
  # The same sets as talvane-verify's arguments, six per set.
  awk -F'\t' '{ printf "--manifest %s --log %s --asset %s\n", $1, $2, $3 }' "$sets_dir/batch.tsv" >"$sets_dir/arguments.txt"
  touch "$sets_dir/.complete"
fi

large_dir=$(large_set "$build" "$generate")

# compare NAME -- COMMAND-A... -- COMMAND-B...: medians of both and A's gain over B.
compare() {
  local name=$1; shift 2
  local aw ac ak bw bc bk
  read -r aw ac ak bw bc bk < <(alternate "$runs" "$@")
  awk -v n="$name" -v aw="$aw" -v bw="$bw" -v ac="$ac" -v bc="$bc" -v ak="$ak" -v bk="$bk" 'BEGIN {
    printf "%-6s wall: inspect %7.3f s  verify %7.3f s  gain %6.2f | cpu: inspect %7.2f s  verify %7.2f s | peak RSS: inspect %6.1f MiB  verify %6.1f MiB\n",
      n, aw, bw, bw / aw, ac, bc, ak / 1024, bk / 1024 }'
}

# `xargs` ends with status 123 when any talvane-verify did not verify.
compare batch \
  -- "$talvane" inspect --batch "$sets_dir/batch.tsv" --jobs 2 --json \
  -- xargs -P 2 -n 6 -a "$sets_dir/arguments.txt" "$verify"
compare large \
  -- "$talvane" inspect --json --manifest "$large_dir/provenance.json" --log "$large_dir/actions.jsonl" \
     --asset "$large_dir/asset.bin" \
  -- "$verify" --manifest "$large_dir/provenance.json" --log "$large_dir/actions.jsonl" --asset "$large_dir/asset.bin"
