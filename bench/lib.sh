# Helpers shared by the benchmark scripts; sourced, not run.

# require_tools TOOL...: stops the script when a tool is not an executable file.
require_tools() {
  local tool
  for tool in "$@"; do
    [[ -x $tool ]] || { echo "missing $tool: build the release preset first" >&2; exit 1; }
  done
}

# measure [--bare] COMMAND...: runs the command once and prints
# "wall-seconds cpu-seconds peak-kib" (cpu is user + system), or fails when
# the command does not end with status 0. The peak resident memory comes from
# /usr/bin/time, whose own start then falls inside the wall time: a few
# milliseconds, which only runs of seconds can ignore. With --bare the shell
# starts the command itself, with nothing around it, and the peak is given as
# 0: the wall time is then the command's own start, run and exit, as a small
# set's run of a few milliseconds needs. The command's standard output and
# standard error go to the files named by $measure_out and $measure_err
# (default /dev/null); it reads the caller's standard input.
measure() {
  local bare=false
  [[ $1 == --bare ]] && { bare=true; shift; }
  local stats start end status=0 TIMEFORMAT='%3U %3S 0'
  stats=$(mktemp)
  start=${EPOCHREALTIME//[!0-9]/}  # microseconds, read without starting a process
  if $bare; then
    { time "$@" >"${measure_out:-/dev/null}" 2>"${measure_err:-/dev/null}"; } 2>"$stats" || status=$?
  else
    /usr/bin/time -f '%U %S %M' -o "$stats" "$@" >"${measure_out:-/dev/null}" 2>"${measure_err:-/dev/null}" || status=$?
  fi
  end=${EPOCHREALTIME//[!0-9]/}
  if ((status != 0)); then
    echo "$* ended with status $status" >&2
    rm -f "$stats"
    return 1
  fi
  awk -v wall="$((end - start))" 'END { printf "%.6f %.3f %d\n", wall / 1000000, $1 + $2, $3 }' "$stats"
  rm -f "$stats"
}

# median: the median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# alternate RUNS COMMAND-A... -- COMMAND-B...: one warm-up of each, which
# gives the peak memory, then RUNS bare runs of A and B in turn (so a drift in
# the machine's speed touches both), and prints "a-wall a-cpu a-peak-kib b-wall
# b-cpu b-peak-kib": medians of wall and cpu seconds, the warm-ups' peaks.
alternate() {
  local runs=$1; shift
  local a=() b=()
  while [[ $1 != -- ]]; do a+=("$1"); shift; done
  shift
  b=("$@")
  local a_wall="" a_cpu="" a_rss b_wall="" b_cpu="" b_rss wall cpu i _
  read -r _ _ a_rss < <(measure "${a[@]}")
  read -r _ _ b_rss < <(measure "${b[@]}")
  for ((i = 0; i < runs; i++)); do
    read -r wall cpu _ < <(measure --bare "${a[@]}")
    a_wall+="$wall"$'\n'; a_cpu+="$cpu"$'\n'
    read -r wall cpu _ < <(measure --bare "${b[@]}")
    b_wall+="$wall"$'\n'; b_cpu+="$cpu"$'\n'
  done
  echo "$(printf '%s' "$a_wall" | median) $(printf '%s' "$a_cpu" | median) $a_rss" \
       "$(printf '%s' "$b_wall" | median) $(printf '%s' "$b_cpu" | median) $b_rss"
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

# small_sets BUILD_DIR GENERATOR COUNT: prints the folder of COUNT small sets
# (5 entries, a 4 KiB asset each, as bench/batch_throughput.sh makes them),
# generating them there first if they are not complete; its batch.tsv lists
# them as `talvane inspect --batch` and bench/serve_load read them.
small_sets() {
  local dir="$1/serve-sets/$3" i
  if [[ ! -f $dir/.complete ]]; then
    echo "generating $3 evidence sets in $dir..." >&2
    rm -rf "$dir" && mkdir -p "$dir"
    seq 1 "$3" | xargs -P 2 -I{} "$2" --entries 5 --asset-bytes 4096 --seed {} --out "$dir/set{}"
    for ((i = 1; i <= $3; i++)); do
      printf '%s\t%s\t%s\n' "$dir/set$i/provenance.json" "$dir/set$i/actions.jsonl" "$dir/set$i/asset.bin"
    done >"$dir/batch.tsv"
    touch "$dir/.complete"
  fi
  echo "$dir"
}

# start_service TALVANE DATA_DIR LOG_FILE [OPTION...]: starts `talvane serve`
# on a free loopback port with its log in LOG_FILE and waits (at most 30 s)
# for its listening line; sets service_pid and service_address (HOST:PORT).
start_service() {
  local talvane=$1 data=$2 log=$3 i
  shift 3
  "$talvane" serve --data "$data" --listen 127.0.0.1:0 "$@" 2>"$log" &
  service_pid=$!
  for ((i = 0; i < 300; i++)); do
    service_address=$(sed -n 's/.*"event":"listening","address":"\([^"]*\)".*/\1/p' "$log")
    [[ -n $service_address ]] && return 0
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "talvane serve did not start:" >&2
  cat "$log" >&2
  return 1
}

# stop_service: stops the service start_service started (SIGTERM) and waits for it.
stop_service() {
  [[ -n ${service_pid:-} ]] || return 0
  kill -TERM "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}

# memory_of PID FIELD: the field of /proc/PID/status (VmRSS, VmHWM) in KiB.
memory_of() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
