# Helpers shared by the benchmark scripts; sourced, not run.

# require_tools TOOL...: stops the script when a tool is not an executable file.
require_tools() {
  local tool
  for tool in "$@"; do
    [[ -x $tool ]] || { echo "missing $tool: build the release preset first" >&2; exit 1; }
  done
}

# measure COMMAND...: runs the command once through /usr/bin/time and prints
# "wall-seconds cpu-seconds peak-kib" (cpu is user + system), or fails when the
# command does not end with status 0. The command's standard output and
# standard error go to the files named by $measure_out and $measure_err
# (default /dev/null); it reads the caller's standard input.
measure() {
  local stats start end status=0
  stats=$(mktemp)
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$stats" "$@" >"${measure_out:-/dev/null}" 2>"${measure_err:-/dev/null}" || status=$?
  end=$(date +%s%N)
  if ((status != 0)); then
    echo "$* ended with status $status" >&2
    rm -f "$stats"
    return 1
  fi
  # Microseconds: the small set runs for a few milliseconds.
  awk -v wall="$(((end - start) / 1000))" 'END { printf "%.6f %.2f %d\n", wall / 1000000, $1 + $2, $3 }' "$stats"
  rm -f "$stats"
}

# median: the median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# alternate RUNS COMMAND-A... -- COMMAND-B...: one warm-up of each, then RUNS
# runs of A and B in turn (so a drift in the machine's speed touches both), and
# prints "a-wall a-cpu a-peak-kib b-wall b-cpu b-peak-kib": medians of wall and
# cpu seconds, the largest peak.
alternate() {
  local runs=$1; shift
  local a=() b=()
  while [[ $1 != -- ]]; do a+=("$1"); shift; done
  shift
  b=("$@")
  local a_wall="" a_cpu="" a_rss="" b_wall="" b_cpu="" b_rss="" wall cpu kib i
  measure "${a[@]}" >/dev/null
  measure "${b[@]}" >/dev/null
  for ((i = 0; i < runs; i++)); do
    read -r wall cpu kib < <(measure "${a[@]}")
    a_wall+="$wall"$'\n'; a_cpu+="$cpu"$'\n'; a_rss+="$kib"$'\n'
    read -r wall cpu kib < <(measure "${b[@]}")
    b_wall+="$wall"$'\n'; b_cpu+="$cpu"$'\n'; b_rss+="$kib"$'\n'
  done
  echo "$(printf '%s' "$a_wall" | median) $(printf '%s' "$a_cpu" | median) $(printf '%s' "$a_rss" | sort -n | tail -n 1)" \
       "$(printf '%s' "$b_wall" | median) $(printf '%s' "$b_cpu" | median) $(printf '%s' "$b_rss" | sort -n | tail -n 1)"
}

# large_set BUILD_DIR GENERATOR: prints the folder of the large set (1,000,000
# entries and a 64 MiB asset), generating it there first if it is not complete.
large_set() {
  local dir="$1/workloads/w1"
  if [[ ! -f $dir/.complete ]]; then
    echo "generating the large set in $dir..." >&2
    rm -rf "$dir" && mkdir -p "$dir"
    "$2" --entries 1000000 --asset-bytes $((64 << 20)) --out "$dir" >&2
    touch "$dir/.complete"
  fi
  echo "$dir"
}
