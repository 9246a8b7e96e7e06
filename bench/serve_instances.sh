#!/usr/bin/env bash
# Small sets uploaded to `talvane serve` and acknowledged durably, in one run,
# three ways: (a) one instance keeping its sets in SQLite, (b) one instance on
# PostgreSQL, (c) two instances sharing one PostgreSQL database and one
# objects folder, the clients spread over both.
#
#   bench/serve_instances.sh [BUILD_DIR] [RUNS] [SETS]   (defaults: build/release 3 2000)
#
# SETS small evidence sets (5 entries, a 4 KiB asset each; lib.sh's small_sets)
# are uploaded by 4 keep-alive clients (bench/serve_load) to fresh data folders
# inside BUILD_DIR (on the build's disk, not in memory: a 201 waits for the
# disk). The configurations take turns, a, b, c, a, b, c, ..., so that a drift
# in the machine's speed touches all three; every instance runs with --jobs
# $(nproc) and its default --database-connections.
#
# PostgreSQL 15 (Debian's, /usr/lib/postgresql/15/bin, or TALVANE_POSTGRES_BIN)
# runs from a cluster made for the run in BUILD_DIR, as the `postgres` user
# when the script runs as root, on a Unix socket only, durable as a
# deployment's: fsync=on, synchronous_commit=on, full_page_writes=on. Every
# run gets a database of its own. For each PostgreSQL run the script counts,
# per acknowledged upload:
#   statements   the calls pg_stat_statements counts on the run's database
#                while the load runs (track=top: every statement a client
#                sends, BEGIN and COMMIT included, and not the statements
#                PostgreSQL runs inside them, such as a foreign key's check),
#                divided by the sets;
#   commits      pg_stat_database.xact_commit of the run's database, from
#                before the instances start to after they stop (so it also
#                holds their start and stop: a few transactions in all); a
#                statement outside BEGIN is a transaction of its own, and
#                read-only ones count too, though only those that write wait
#                for the log's fsync;
#   wal          the bytes of write-ahead log the server wrote during the
#                load (pg_current_wal_lsn before and after), in KiB per set:
#                what every commit's fsync carries, and what a replica receives;
#   syncs        the write-ahead log's fsyncs per set, and the milliseconds
#                each took (pg_stat_wal with track_wal_io_timing): commits
#                that wait together share one fsync;
#   cpu          the CPU time the instances and the PostgreSQL server
#                processes spent during the load (/proc/PID/stat), in
#                milliseconds per set: where the time goes.
# Each statement is one round trip: libpq sends it and waits for its answer
# (no pipelining), so round trips per upload = statements per upload.
# The statements of the last PostgreSQL run, most called first, are listed on
# standard error. The table gives the medians of RUNS runs.
set -euo pipefail
build=${1:-build/release}
runs=${2:-3}
count=${3:-2000}
talvane="$build/talvane"
generate="$build/talvane-make-evidence"
load="$build/bench/serve_load"
pg_bin=${TALVANE_POSTGRES_BIN:-/usr/lib/postgresql/15/bin}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools "$talvane" "$generate" "$load" "$pg_bin/initdb" "$pg_bin/pg_ctl" "$pg_bin/psql"

sets_dir=$(small_sets "$build" "$generate" "$count")
jobs=$(nproc)
work=$(mktemp -d "$(realpath "$build")/serve-instances.XXXXXX")  # absolute: the server runs elsewhere
chmod 755 "$work"  # the server, running as postgres, reaches its folder through it
pg="$work/pg"
pg_port=5432  # only names the socket, which is in $pg
instance_pids=()

# as_postgres COMMAND...: runs a server program as the user it may run as.
as_postgres() {
  if ((EUID == 0)); then runuser -u postgres -- "$@"; else "$@"; fi
}
# sql DATABASE TEXT: runs TEXT on DATABASE, prints its rows unaligned, fields separated by spaces.
sql() { "$pg_bin/psql" -X -q -A -t -F ' ' -v ON_ERROR_STOP=1 "host=$pg port=$pg_port user=bench dbname=$1" -c "$2"; }
stop_instances() {
  local pid
  for pid in "${instance_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${instance_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  instance_pids=()
}
cleanup() {
  stop_instances
  [[ -f $pg/data/postmaster.pid ]] && as_postgres "$pg_bin/pg_ctl" -D "$pg/data" -m immediate -w stop >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$pg"
((EUID == 0)) && chown postgres: "$pg"
as_postgres "$pg_bin/initdb" -D "$pg/data" -U bench --auth-local=trust --auth-host=reject >"$work/initdb.log" 2>&1 ||
  { cat "$work/initdb.log" >&2; exit 1; }
as_postgres "$pg_bin/pg_ctl" -D "$pg/data" -l "$pg/server.log" -w -o "-c listen_addresses='' \
  -c unix_socket_directories=$pg -c port=$pg_port -c fsync=on -c synchronous_commit=on -c full_page_writes=on \
  -c max_connections=100 -c shared_preload_libraries=pg_stat_statements -c pg_stat_statements.track=top \
  -c track_wal_io_timing=on" \
  start >/dev/null || { cat "$pg/server.log" >&2; exit 1; }
sql postgres "CREATE EXTENSION pg_stat_statements"

# cpu_ticks PID...: the CPU time (user + system, in clock ticks) the processes have used so far.
cpu_ticks() {
  local pid total=0
  for pid in "$@"; do
    [[ -r /proc/$pid/stat ]] || continue
    # The fields after the command's name (which may hold spaces): utime is the 12th, stime the 13th.
    total=$((total + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$total"
}
# The postmaster and its children: the backends, the WAL writer, the checkpointer...
server_pids() {
  local postmaster
  postmaster=$(head -n 1 "$pg/data/postmaster.pid")
  echo "$postmaster" $(pgrep -P "$postmaster")
}

# run_one CONFIGURATION RUN: one run of sqlite, postgresql-1 or postgresql-2;
# prints "sets_per_second p50 p99 statements commits service_cpu_ms server_cpu_ms wal_kib
# wal_syncs ms_per_wal_sync"
# per upload (the PostgreSQL columns are "-" on SQLite).
run_one() {
  local configuration=$1 run=$2 data="$work/$1-$2" database="" instances=1 i
  local storage=(--data "$data") addresses=() line
  case $configuration in
    postgresql-2) instances=2 ;&
    postgresql-1)
      database="bench_${configuration/-/_}_$run"
      sql postgres "CREATE DATABASE $database" >/dev/null
      storage+=(--database "host=$pg port=$pg_port user=bench dbname=$database") ;;
  esac
  "$talvane" serve token add "${storage[@]}" --name bench --role submit >"$work/token" 2>/dev/null
  local commits_before=0
  [[ -n $database ]] && commits_before=$(sql postgres "SELECT xact_commit FROM pg_stat_database WHERE datname = '$database'")
  for ((i = 1; i <= instances; i++)); do
    start_service "$talvane" "$data" "$work/log-$configuration-$run-$i" "${storage[@]:2}" --jobs "$jobs"
    instance_pids+=("$service_pid")
    addresses+=(--address "$service_address")
    service_pid=  # stopped by stop_instances, not by lib.sh's stop_service
  done
  local wal_before=""
  if [[ -n $database ]]; then
    sql postgres "SELECT pg_stat_statements_reset(), pg_stat_reset_shared('wal')" >/dev/null
    wal_before=$(sql postgres "SELECT pg_current_wal_lsn()")
  fi
  local service_before server_before
  service_before=$(cpu_ticks "${instance_pids[@]}")
  [[ -n $database ]] && server_before=$(cpu_ticks $(server_pids))
  line=$("$load" "${addresses[@]}" --token-file "$work/token" --sets "$sets_dir/batch.tsv" --clients 4 --count "$count")
  local service_cpu server_cpu=0 statements="-" commits="-" server_ms="-" wal="-" syncs="- -"
  service_cpu=$(($(cpu_ticks "${instance_pids[@]}") - service_before))
  if [[ -n $database ]]; then
    server_cpu=$(($(cpu_ticks $(server_pids)) - server_before))
    wal=$(sql postgres "SELECT round(pg_wal_lsn_diff(pg_current_wal_lsn(), '$wal_before') / 1024.0 / $count, 2)")
    sql postgres "SELECT calls, query FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid
                  WHERE d.datname = '$database' ORDER BY calls DESC" >"$work/statements"
    statements=$(awk -v n="$count" '{ calls += $1 } END { printf "%.2f", calls / n }' "$work/statements")
  fi
  stop_instances
  if [[ -n $database ]]; then
    # After the instances stopped: their backends have reported their transactions.
    commits=$(awk -v n="$count" -v a="$commits_before" -v b="$(sql postgres \
      "SELECT xact_commit FROM pg_stat_database WHERE datname = '$database'")" 'BEGIN { printf "%.2f", (b - a) / n }')
    sleep 1  # the WAL writer reports its fsyncs once a second at most
    syncs=$(sql postgres "SELECT round(wal_sync / $count.0, 3), round((wal_sync_time / greatest(wal_sync, 1))::numeric, 2)
                          FROM pg_stat_wal")
    server_ms=$(awk -v t="$server_cpu" -v h="$(getconf CLK_TCK)" -v n="$count" 'BEGIN { printf "%.3f", t * 1000 / h / n }')
  fi
  echo "$configuration run $run: $line" >&2
  awk -v line="$line" -v s="$statements" -v c="$commits" -v t="$service_cpu" -v h="$(getconf CLK_TCK)" \
    -v n="$count" -v p="$server_ms" -v w="$wal" -v y="$syncs" 'BEGIN {
    split(line, fields, " ")
    for (i in fields) { split(fields[i], kv, "="); v[kv[1]] = kv[2] }
    printf "%s %s %s %s %s %.3f %s %s %s\n", v["sets_per_second"], v["p50_ms"], v["p99_ms"], s, c, t * 1000 / h / n, p,
      w, y }'
}

configurations=(sqlite postgresql-1 postgresql-2)
declare -A results
for ((run = 1; run <= runs; run++)); do
  for configuration in "${configurations[@]}"; do
    results[$configuration]+="$(run_one "$configuration" "$run")"$'\n'
  done
done

echo "statements of the last two-instance run (calls, text):" >&2
cat "$work/statements" >&2
echo "average characters of a verification's findings and page, as the database holds them:" >&2
sql "bench_postgresql_2_$runs" "SELECT round(avg(length(findings_json))), round(avg(length(page_html))) FROM verifications" >&2
printf 'medians of %d runs, %d small sets, 4 keep-alive clients, --jobs %d per instance, durable (fsync, synchronous_commit on); target: >= 500 sets/s on PostgreSQL\n' \
  "$runs" "$count" "$jobs"
printf 'load average at the end (other work on the machine shares its %d cores): %s\n' "$jobs" "$(cut -d ' ' -f 1-3 /proc/loadavg)"
row() { printf '%-28s %7s %7s %7s %10s %8s %8s %9s %9s %11s %11s\n' "$@"; }
row configuration sets/s p50_ms p99_ms statements commits wal_KiB wal_syncs ms_each service_cpu server_cpu
row "" "" "" "" "per upload" "" "per set" "per set" "per sync" "ms/set" "ms/set"
for configuration in "${configurations[@]}"; do
  column() { printf '%s' "${results[$configuration]}" | awk -v c="$1" '{ print $c }' | median; }
  case $configuration in
    sqlite) name="(a) SQLite, 1 instance" ;;
    postgresql-1) name="(b) PostgreSQL, 1 instance" ;;
    postgresql-2) name="(c) PostgreSQL, 2 instances" ;;
  esac
  if [[ $configuration == sqlite ]]; then
    row "$name" "$(column 1)" "$(column 2)" "$(column 3)" - - - - - "$(column 6)" -
  else
    row "$name" "$(column 1)" "$(column 2)" "$(column 3)" "$(column 4)" "$(column 5)" "$(column 8)" "$(column 9)" \
      "$(column 10)" "$(column 6)" "$(column 7)"
  fi
done
