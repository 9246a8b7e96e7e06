#!/usr/bin/env bash
# Times talvane-verify on large and small workloads against the SHA-256 floor:
# the digest work any verifier must do (the log's bytes twice, once as
# canonical text and once as link texts, and the asset once), done by
# `openssl dgst`.
#
#   bench/workloads.sh [BUILD_DIR] [RUNS] [NAMES...]  (defaults: build/release 5, all)
#
# Three shapes of a long session, each 1,000,000 entries and a 64 MiB asset,
# against `openssl dgst -sha256 LOG LOG ASSET`:
#   canonical  canonical compact lines (keys sorted, no spaces), ~330 bytes
#   spaced     spaces, keys in recording order (id first, hash last), ~400 bytes
#   rich       escapes of every kind, surrogate pairs, 17-digit and exponent
#              floats, 64-bit integers, literals, nesting, ~700 bytes
# big-asset    1,000 entries and a 1 GiB asset, against `openssl dgst -sha256 ASSET`.
# small        the 5-entry example set as a whole process, against
#              `openssl dgst -sha256` over its three files.
# Workloads are generated once into BUILD_DIR/workloads/ and reused. Each
# command runs once untimed (so that every file is in the page cache), then
# RUNS times, verifier and floor alternating so that a load on the machine
# falls on both alike. The table gives medians of wall time and their ratio,
# the same for processor time (user + system, less disturbed by other
# programs on the machine), and the verifier's peak resident memory in its
# untimed run (from /usr/bin/time). The timed runs are started by the shell
# itself, with nothing around them: for the small set, a run of a few
# milliseconds, a helper's own start would weigh as much as the run. A run in
# which the verifier does not verify stops the script: its time would mean
# nothing.
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
names=("$@")
((${#names[@]})) || names=(canonical spaced rich big-asset small)
verify="$build/talvane-verify"
generate="$build/talvane-make-evidence"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools "$verify" "$generate" /usr/bin/time
command -v openssl >/dev/null || { echo "missing openssl, which times the floor" >&2; exit 1; }

make_workload() {  # name entries asset-bytes shape
  local dir="$build/workloads/$1"
  if [[ ! -f $dir/.complete ]]; then
    echo "generating $1 ($2 $4 entries, $3 asset bytes)..." >&2
    rm -rf "$dir" && mkdir -p "$dir"
    "$generate" --entries "$2" --asset-bytes "$3" --out "$dir" --shape "$4"
    touch "$dir/.complete"
  fi
}

make_small() {  # the shipped example set, under the names of the others
  local dir="$build/workloads/small"
  if [[ ! -f $dir/.complete ]]; then
    rm -rf "$dir" "$dir.examples" && mkdir -p "$dir"
    "$generate" --examples "$dir.examples"
    mv "$dir.examples/valid/provenance.json" "$dir.examples/valid/actions.jsonl" "$dir/"
    mv "$dir.examples/valid/sprite.png" "$dir/asset.bin"
    rm -rf "$dir.examples"
    touch "$dir/.complete"
  fi
}

report() {  # name runs floor-command...
  local name=$1 runs=$2; shift 2
  local dir="$build/workloads/$name"
  local vw vc peak fw fc _
  read -r vw vc peak fw fc _ < <(alternate "$runs" \
    "$verify" --manifest "$dir/provenance.json" --log "$dir/actions.jsonl" --asset "$dir/asset.bin" -- "$@")
  awk -v n="$name" -v vw="$vw" -v fw="$fw" -v vc="$vc" -v fc="$fc" -v k="$peak" 'BEGIN {
    printf "%-9s wall: verifier %7.4f s  floor %7.4f s  ratio %4.2f | cpu: verifier %6.3f s  floor %6.3f s  ratio %4.2f | peak RSS %5.1f MiB\n",
      n, vw, fw, vw / fw, vc, fc, (fc > 0 ? vc / fc : 0), k / 1024 }'
}

echo "medians of $runs alternating runs; targets: ratio <= 0.60 canonical, <= 0.70 spaced, <= 0.90 rich, <= 0.60 small; peak RSS <= 32 MiB"
for name in "${names[@]}"; do
  dir="$build/workloads/$name"
  case $name in
    canonical | spaced | rich)
      make_workload "$name" 1000000 $((64 << 20)) "$name"
      report "$name" "$runs" openssl dgst -sha256 "$dir/actions.jsonl" "$dir/actions.jsonl" "$dir/asset.bin" ;;
    big-asset)
      make_workload "$name" 1000 $((1 << 30)) spaced
      report "$name" "$runs" openssl dgst -sha256 "$dir/asset.bin" ;;
    small)
      make_small
      # Milliseconds each: many more runs for a steady median.
      report "$name" $((runs * 20)) openssl dgst -sha256 "$dir/provenance.json" "$dir/actions.jsonl" "$dir/asset.bin" ;;
    *) echo "unknown workload $name" >&2; exit 1 ;;
  esac
done
