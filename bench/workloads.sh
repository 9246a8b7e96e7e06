#!/usr/bin/env bash
# Times talvane-verify on two large workloads against the SHA-256 floor: the
# digest work any verifier must do (the log's bytes twice, once as canonical
# text and once as link texts, and the asset once), done by `openssl dgst`.
#
#   bench/workloads.sh [BUILD_DIR] [RUNS]     (defaults: build/release 5)
#
# W1, long session: 1,000,000 entries of about 330 bytes, a 64 MiB asset.
# W2, big asset: 1,000 entries, a 1 GiB asset.
# Workloads are generated once into BUILD_DIR/workloads/ and reused. Each
# command runs once untimed (so that every file is in the page cache), then
# RUNS times, verifier and floor alternating so that a load on the machine
# falls on both alike. The table gives medians of wall time and their ratio,
# the same for processor time (user + system, less disturbed by other
# programs on the machine), and the verifier's peak resident memory over all
# runs (from /usr/bin/time). A run in which the verifier does not verify
# stops the script: its time would mean nothing.
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
verify="$build/talvane-verify"
generate="$build/talvane-make-evidence"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools "$verify" "$generate" /usr/bin/time
command -v openssl >/dev/null || { echo "missing openssl, which times the floor" >&2; exit 1; }

make_workload() {  # name entries asset-bytes
  local dir="$build/workloads/$1"
  if [[ ! -f $dir/.complete ]]; then
    echo "generating $1 ($2 entries, $3 asset bytes)..." >&2
    rm -rf "$dir" && mkdir -p "$dir"
    "$generate" --entries "$2" --asset-bytes "$3" --out "$dir"
    touch "$dir/.complete"
  fi
}

report() {  # name floor-command...
  local name=$1; shift
  local dir="$build/workloads/$name"
  local verifier=("$verify" --manifest "$dir/provenance.json" --log "$dir/actions.jsonl" --asset "$dir/asset.bin")
  local v_wall="" v_cpu="" f_wall="" f_cpu="" rss="" wall cpu kib
  measure "${verifier[@]}" >/dev/null
  measure "$@" >/dev/null
  for ((i = 0; i < runs; i++)); do
    read -r wall cpu kib < <(measure "${verifier[@]}")
    v_wall+="$wall"$'\n'; v_cpu+="$cpu"$'\n'; rss+="$kib"$'\n'
    read -r wall cpu kib < <(measure "$@")
    f_wall+="$wall"$'\n'; f_cpu+="$cpu"$'\n'
  done
  local vw vc fw fc peak
  vw=$(printf '%s' "$v_wall" | median); vc=$(printf '%s' "$v_cpu" | median)
  fw=$(printf '%s' "$f_wall" | median); fc=$(printf '%s' "$f_cpu" | median)
  peak=$(printf '%s' "$rss" | sort -n | tail -n 1)
  awk -v n="$name" -v vw="$vw" -v fw="$fw" -v vc="$vc" -v fc="$fc" -v k="$peak" 'BEGIN {
    printf "%-3s wall: verifier %6.3f s  floor %6.3f s  ratio %4.2f | cpu: verifier %6.2f s  floor %6.2f s  ratio %4.2f | peak RSS %5.1f MiB\n",
      n, vw, fw, vw / fw, vc, fc, vc / fc, k / 1024 }'
}

make_workload w1 1000000 $((64 << 20))
make_workload w2 1000 $((1 << 30))
w1="$build/workloads/w1"; w2="$build/workloads/w2"
echo "medians of $runs alternating runs; targets: W1 ratio <= 1.50, W2 ratio <= 1.05, peak RSS <= 32 MiB"
report w1 openssl dgst -sha256 "$w1/actions.jsonl" "$w1/actions.jsonl" "$w1/asset.bin"
report w2 openssl dgst -sha256 "$w2/asset.bin"
