#!/usr/bin/env bash
# Times `talvane inspect --html` against `talvane inspect --json` on one large set.
#
#   bench/page_of_set.sh [BUILD_DIR] [RUNS]     (defaults: build/release 5)
#
# The set: 1,000,000 entries and a 64 MiB asset (bench/workloads.sh's W1,
# generated once into BUILD_DIR/workloads/w1/ and reused). Both commands print
# the set's JSON line; the first also gathers the work profile during the log
# pass and writes the page. Each runs once untimed (page cache), then RUNS
# times, the two alternating so that a load on the machine falls on both
# alike; the table gives median whole-process wall and processor times, the
# peak resident memory, the ratio of the wall times and the page's size. The
# page must stay under 512 KiB and the ratio at most 1.5; the script says when
# either is not so and ends with status 1.
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
talvane="$build/talvane"
generate="$build/talvane-make-evidence"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools "$talvane" "$generate" /usr/bin/time

large_dir=$(large_set "$build" "$generate")
set_options=(--manifest "$large_dir/provenance.json" --log "$large_dir/actions.jsonl" --asset "$large_dir/asset.bin")
page=$(mktemp --suffix=.html)
trap 'rm -f "$page"' EXIT

read -r hw hc hk jw jc jk < <(alternate "$runs" \
  "$talvane" inspect --json "${set_options[@]}" --html "$page" -- "$talvane" inspect --json "${set_options[@]}")
size=$(stat -c %s "$page")
awk -v hw="$hw" -v jw="$jw" -v hc="$hc" -v jc="$jc" -v hk="$hk" -v jk="$jk" -v size="$size" 'BEGIN {
  printf "wall: --html %7.3f s  --json %7.3f s  ratio %5.2f | cpu: --html %7.2f s  --json %7.2f s | peak RSS: --html %6.1f MiB  --json %6.1f MiB | page %.1f KiB\n",
    hw, jw, hw / jw, hc, jc, hk / 1024, jk / 1024, size / 1024
  bad = 0
  if (size >= 512 * 1024) { print "the page is not under 512 KiB" > "/dev/stderr"; bad = 1 }
  if (hw > 1.5 * jw) { print "--html takes more than 1.5 times --json" > "/dev/stderr"; bad = 1 }
  exit bad }'
