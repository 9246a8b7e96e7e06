#!/usr/bin/env bash
# Times `talvane record add` appending many actions with batch sync.
#
#   bench/record_add.sh [BUILD_DIR] [RUNS] [ACTIONS]     (defaults: build/release 5 1000000)
#
# The actions (about 300 bytes each: an id, a timestamp, a station, an action
# type and params with floats, integers and texts) are written once into
# BUILD_DIR/workloads/record/actions.in and piped into `talvane record add`
# from that file. Each run starts a fresh session in the same folder, so the
# log is written to the same file system. The script prints each run's wall
# time, processor time and peak memory (from /usr/bin/time), then the
# median rate in actions per second. A run that does not end with status 0,
# does not acknowledge every action, or whose sealed evidence does not verify
# stops the script.
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
actions=${3:-1000000}
talvane="$build/talvane"
verify="$build/talvane-verify"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools "$talvane" "$verify" /usr/bin/time

dir="$build/workloads/record"
input="$dir/actions.in"
mkdir -p "$dir"
if [[ ! -f $input || $(wc -l <"$input") -ne $actions ]]; then
  echo "writing $actions actions to $input..." >&2
  awk -v n="$actions" 'BEGIN {
    split("sketch inking colouring lettering", stations, " ")
    split("stroke erase fill move", types, " ")
    for (i = 0; i < n; i++) {
      printf "{\"id\":\"act-%08d\",\"timestamp\":\"2026-03-01T09:%02d:%02d.%03dZ\",", i, int(i / 60000) % 60, int(i / 1000) % 60, i % 1000
      printf "\"station\":\"%s\",\"action_type\":\"%s\",", stations[i % 4 + 1], types[i % 4 + 1]
      printf "\"params\":{\"brush\":\"round-%d\",\"colour\":\"#%06x\",\"layer\":%d,\"opacity\":%.4f,", i % 9, (i * 2654435761) % 16777216, i % 7, (i % 1000) / 1000
      printf "\"points\":[[%.3f,%.3f],[%.3f,%.3f],[%.3f,%.3f]],\"pressure\":%.17g,\"seed\":%d}}\n", (i % 997) / 7, (i % 991) / 3, (i % 983) / 9, (i % 977) / 11, (i % 971) / 13, (i % 967) / 17, (i % 1009) / 1009, i * 7919
    }
  }' >"$input"
fi
echo "input: $(wc -c <"$input") bytes, $actions actions" >&2
cat "$input" >/dev/null  # into the page cache

walls=()
for ((run = 1; run <= runs; run++)); do
  log="$dir/actions.jsonl"
  rm -f "$log" "$log.session" "$dir/provenance.json"
  "$talvane" record start --log "$log"
  stats=$(measure_out="$dir/acks.txt" measure_err=/dev/stderr measure "$talvane" record add --log "$log" --sync batch <"$input")
  read -r wall cpu peak <<<"$stats"
  acked=$(wc -l <"$dir/acks.txt")
  [[ $acked -eq $actions ]] || { echo "run $run acknowledged $acked of $actions actions" >&2; exit 1; }
  printf 'run %d: %.2f s wall, %.2f s cpu, %d KiB peak, %.0f actions/s\n' "$run" "$wall" "$cpu" "$peak" \
    "$(awk -v n="$actions" -v t="$wall" 'BEGIN { print n / t }')"
  walls+=("$wall")
done

"$talvane" record seal --log "$log" --asset "$input" --manifest "$dir/provenance.json" \
  --tool-name bench --tool-version 1 --ai-in-creation-path false 2>/dev/null
"$verify" --manifest "$dir/provenance.json" --log "$log" --asset "$input" >/dev/null ||
  { echo "the recorded evidence does not verify" >&2; exit 1; }
median=$(printf '%s\n' "${walls[@]}" | median)
printf 'median of %d runs: %.2f s, %.0f actions/s (%d bytes of input per action)\n' "$runs" "$median" \
  "$(awk -v n="$actions" -v t="$median" 'BEGIN { print n / t }')" "$(( $(wc -c <"$input") / actions ))"
