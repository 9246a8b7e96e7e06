#!/usr/bin/env bash
# Small sets uploaded to `talvane serve` and acknowledged durably, against
# `talvane inspect --batch` on the same sets.
#
#   bench/serve_throughput.sh [BUILD_DIR] [RUNS] [SETS]   (defaults: build/release 3 2000)
#
# SETS small evidence sets (5 entries, a 4 KiB asset each) are generated once
# into BUILD_DIR/serve-sets/SETS/ and reused. Each run starts the service on a
# free loopback port with a new data folder inside BUILD_DIR (on the build's
# disk, not in memory: a 201 waits for the disk, which is what is measured),
# makes a submit token, and uploads every set from 4 keep-alive clients
# (bench/serve_load, which reads the sets into memory first and counts only
# 201s); then the service is stopped and `talvane inspect --batch` verifies
# the same files on disk with as many jobs as the service had. The table gives
# the medians of RUNS runs: sets per second of each, their ratio, the upload
# latencies, and the service's peak resident memory. The data folders are
# removed only at the end: on ext4 without a journal, a new file's inode is
# found by passing over the inodes deleted in the last minutes, and thousands
# of them deleted just before a run would make its every upload slower. A run in which a set is
# not acknowledged, or inspect does not verify every set, stops the script.
set -euo pipefail
build=${1:-build/release}
runs=${2:-3}
count=${3:-2000}
talvane="$build/talvane"
generate="$build/talvane-make-evidence"
load="$build/bench/serve_load"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools "$talvane" "$generate" "$load" /usr/bin/time

sets_dir=$(small_sets "$build" "$generate" "$count")
jobs=$(nproc)
work=$(mktemp -d "$build/serve-throughput.XXXXXX")
trap 'stop_service; rm -rf "$work"' EXIT

serve_rates="" inspect_rates="" p50s="" p99s="" peaks=""
for ((run = 1; run <= runs; run++)); do
  data="$work/data$run"
  "$talvane" serve token add --data "$data" --name bench --role submit >"$work/token" 2>/dev/null
  start_service "$talvane" "$data" "$work/log$run" --jobs "$jobs"
  line=$("$load" --address "$service_address" --token-file "$work/token" --sets "$sets_dir/batch.tsv" \
    --clients 4 --count "$count")
  peak=$(memory_of "$service_pid" VmHWM)
  stop_service
  echo "run $run: $line" >&2
  serve_rates+="$(sed 's/.*sets_per_second=\([^ ]*\).*/\1/' <<<"$line")"$'\n'
  p50s+="$(sed 's/.*p50_ms=\([^ ]*\).*/\1/' <<<"$line")"$'\n'
  p99s+="$(sed 's/.*p99_ms=\([^ ]*\).*/\1/' <<<"$line")"$'\n'
  peaks+="$peak"$'\n'

  # inspect ends with status 1 when a set does not verify: measure then fails.
  head -n "$count" "$sets_dir/batch.tsv" >"$work/batch.tsv"
  read -r wall _ _ < <(measure --bare "$talvane" inspect --batch "$work/batch.tsv" --jobs "$jobs" --json)
  inspect_rates+="$(awk -v n="$count" -v w="$wall" 'BEGIN { printf "%.1f", n / w }')"$'\n'
done

serve=$(printf '%s' "$serve_rates" | median)
inspect=$(printf '%s' "$inspect_rates" | median)
awk -v n="$count" -v r="$runs" -v s="$serve" -v i="$inspect" -v p50="$(printf '%s' "$p50s" | median)" \
  -v p99="$(printf '%s' "$p99s" | median)" -v k="$(printf '%s' "$peaks" | median)" -v j="$jobs" 'BEGIN {
  printf "medians of %d runs, %d small sets, 4 keep-alive clients, --jobs %d; target: serve >= 1000 sets/s\n", r, n, j
  printf "serve %7.1f sets/s acknowledged (201, durable) | inspect --batch %7.1f sets/s | serve/inspect %5.3f | upload latency p50 %.2f ms p99 %.2f ms | serve peak RSS %.1f MiB\n",
    s, i, s / i, p50, p99, k / 1024 }'
