#!/usr/bin/env bash
# One set with a 1 GiB asset uploaded to `talvane serve`, against
# `talvane inspect` on the same files already on disk.
#
#   bench/serve_large_asset.sh [BUILD_DIR] [RUNS]   (defaults: build/release 3)
#
# The set (1,000 entries and a 1 GiB asset: bench/workloads.sh's big-asset
# workload) is generated once into BUILD_DIR/workloads/big-asset/ and reused.
# Each run starts the service on a free loopback port with a new data folder
# inside BUILD_DIR (on the build's disk: the 201 waits for the asset to be on
# it), uploads the set with curl (`-F`, which streams the files from disk) and
# times it from the first byte sent to the 201, which comes once the files are
# received, synced and verified; the service's peak resident memory
# (VmHWM) is read before it is stopped. Then `talvane inspect --json` verifies
# the same files, in the page cache by then. The table gives the medians of
# RUNS runs, their ratio, and the largest peak. A run in which the upload is
# not acknowledged, or inspect does not verify, stops the script.
set -euo pipefail
build=${1:-build/release}
runs=${2:-3}
talvane="$build/talvane"
generate="$build/talvane-make-evidence"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools "$talvane" "$generate"
command -v curl >/dev/null || { echo "missing curl, which uploads the set" >&2; exit 1; }

set_dir="$build/workloads/big-asset"
if [[ ! -f $set_dir/.complete ]]; then
  echo "generating the big-asset set in $set_dir..." >&2
  rm -rf "$set_dir" && mkdir -p "$set_dir"
  "$generate" --entries 1000 --asset-bytes $((1 << 30)) --out "$set_dir" --shape spaced
  touch "$set_dir/.complete"
fi
work=$(mktemp -d "$build/serve-large-asset.XXXXXX")
trap 'stop_service; rm -rf "$work"' EXIT

# upload ADDRESS: sends the set; fails unless it is answered 201.
upload() {
  local status
  status=$(curl -sS -o "$work/answer.json" -w '%{http_code}' -H "Authorization: Bearer $(cat "$work/token")" \
    -H 'Expect:' -F manifest=@"$set_dir/provenance.json" -F log=@"$set_dir/actions.jsonl" \
    -F asset=@"$set_dir/asset.bin" "http://$1/api/v1/sets")
  [[ $status == 201 ]] || { echo "the upload was answered $status: $(cat "$work/answer.json")" >&2; return 1; }
}

serve_walls="" inspect_walls="" peak=0
for ((run = 1; run <= runs; run++)); do
  data="$work/data$run"
  "$talvane" serve token add --data "$data" --name bench --role submit >"$work/token" 2>/dev/null
  start_service "$talvane" "$data" "$work/log$run"
  read -r wall _ _ < <(measure --bare upload "$service_address")
  grep -q '"verdict":"verified"' "$work/answer.json" || { echo "the set was not verified" >&2; exit 1; }
  serve_walls+="$wall"$'\n'
  rss=$(memory_of "$service_pid" VmHWM)
  ((rss > peak)) && peak=$rss
  stop_service
  rm -rf "$data"
  read -r wall _ _ < <(measure --bare "$talvane" inspect --json --manifest "$set_dir/provenance.json" \
    --log "$set_dir/actions.jsonl" --asset "$set_dir/asset.bin")
  inspect_walls+="$wall"$'\n'
  echo "run $run: upload and verification $(sed -n "${run}p" <<<"$serve_walls") s, inspect $wall s" >&2
done

serve=$(printf '%s' "$serve_walls" | median)
inspect=$(printf '%s' "$inspect_walls" | median)
awk -v r="$runs" -v s="$serve" -v i="$inspect" -v k="$peak" 'BEGIN {
  printf "medians of %d runs, one set with a 1 GiB asset; targets: ratio <= 1.5, serve peak RSS <= 64 MiB\n", r
  printf "serve upload + verification %7.3f s | inspect %7.3f s | ratio %5.2f | serve peak RSS %.1f MiB\n",
    s, i, s / i, k / 1024 }'
