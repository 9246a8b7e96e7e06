#!/usr/bin/env bash
# Times talvane-verify on two large workloads against the SHA-256 floor: the
# digest work any verifier must do (the log's bytes twice, once as canonical
# text and once as link texts, and the asset once), done by `openssl dgst`.
#
#   bench/workloads.sh [BUILD_DIR] [RUNS]     (defaults: build/release 5)
#
# W1, long session: 1,000,000 entries of about 330 bytes, a 64 MiB asset.
# W2, big asset: 1,000 entries, a 1 GiB asset.
# Workloads are generated once into BUILD_DIR/workloads/ and reused. Runs
# alternate verifier and floor; the table gives medians of wall time, their
# ratio, and the verifier's peak resident memory (from /usr/bin/time).
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
verify="$build/talvane-verify"
generate="$build/talvane-make-evidence"
for tool in "$verify" "$generate"; do
  [[ -x $tool ]] || { echo "missing $tool: build the release preset first" >&2; exit 1; }
done

make_workload() {  # name entries asset-bytes
  local dir="$build/workloads/$1"
  if [[ ! -f $dir/.complete ]]; then
    echo "generating $1 ($2 entries, $3 asset bytes)..." >&2
    rm -rf "$dir" && mkdir -p "$dir"
    "$generate" --entries "$2" --asset-bytes "$3" --out "$dir"
    touch "$dir/.complete"
  fi
}

# Wall seconds and peak resident KiB of one run, as "seconds kib".
measure() {
  local rss_file start end
  rss_file=$(mktemp)
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$rss_file" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))e-3 $(tail -n 1 "$rss_file")"
  rm -f "$rss_file"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

report() {  # name floor-command...
  local name=$1; shift
  local dir="$build/workloads/$name" verifier_times="" floor_times="" rss=""
  for ((i = 0; i < runs; i++)); do
    read -r t m < <(measure "$verify" --manifest "$dir/provenance.json" --log "$dir/actions.jsonl" --asset "$dir/asset.bin")
    verifier_times+="$t"$'\n'; rss+="$m"$'\n'
    read -r t _ < <(measure "$@")
    floor_times+="$t"$'\n'
  done
  local v f r
  v=$(printf '%s' "$verifier_times" | median)
  f=$(printf '%s' "$floor_times" | median)
  r=$(printf '%s' "$rss" | sort -n | tail -n 1)
  printf '%-4s verifier %7.3f s   floor %7.3f s   ratio %5.2f   peak RSS %6.1f MiB\n' \
    "$name" "$v" "$f" "$(awk -v a="$v" -v b="$f" 'BEGIN { print a / b }')" "$(awk -v k="$r" 'BEGIN { print k / 1024 }')"
}

make_workload w1 1000000 $((64 << 20))
make_workload w2 1000 $((1 << 30))
w1="$build/workloads/w1"; w2="$build/workloads/w2"
report w1 openssl dgst -sha256 "$w1/actions.jsonl" "$w1/actions.jsonl" "$w1/asset.bin"
report w2 openssl dgst -sha256 "$w2/asset.bin"
