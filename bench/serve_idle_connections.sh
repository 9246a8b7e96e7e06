#!/usr/bin/env bash
# `talvane serve` holding many connections that do not finish a request: its
# memory, and how long a normal client's request takes meanwhile.
#
#   bench/serve_idle_connections.sh [BUILD_DIR] [SECONDS]   (defaults: build/release 20)
#
# The service starts on a free loopback port with a new data folder inside
# BUILD_DIR. bench/serve_slow_clients then holds 200 idle connections (each
# one the service closes is opened again at once) and 200 that send one byte
# of a header a second, for SECONDS seconds, while a normal client sends an
# authenticated GET /api/v1/sets?limit=1 twice a second on a new connection
# each time. The service's resident memory, and the connections it has
# accepted (ss), are read every second while the connections are held; the table gives the largest reading, the service's
# peak (VmHWM) at the end, and the normal requests' median and longest
# times. A normal request that is not answered 200 stops the script.
set -euo pipefail
build=${1:-build/release}
seconds=${2:-20}
talvane="$build/talvane"
slow="$build/bench/serve_slow_clients"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tools "$talvane" "$slow"

work=$(mktemp -d "$build/serve-idle.XXXXXX")
trap 'stop_service; rm -rf "$work"' EXIT
"$talvane" serve token add --data "$work/data" --name bench --role review >"$work/token" 2>/dev/null
start_service "$talvane" "$work/data" "$work/log"
idle_rss=$(memory_of "$service_pid" VmRSS)

"$slow" --address "$service_address" --idle 200 --trickling 200 --seconds "$seconds" \
  --token-file "$work/token" --path '/api/v1/sets?limit=1' >"$work/result" 2>"$work/clients" &
clients=$!
largest=0 held=0
port=${service_address##*:}
while kill -0 "$clients" 2>/dev/null; do
  if grep -q '^holding' "$work/clients"; then
    rss=$(memory_of "$service_pid" VmRSS)
    ((rss > largest)) && largest=$rss
    # Connections the service has accepted (not those still queued by the kernel).
    open=$(ss -Htn state established "( sport = :$port )" | wc -l)
    ((open > held)) && held=$open
  fi
  sleep 1
done
wait "$clients" || { echo "the normal client was not always answered:" >&2; cat "$work/clients" >&2; exit 1; }
peak=$(memory_of "$service_pid" VmHWM)
threads=$(awk '$1 == "Threads:" { print $2 }' "/proc/$service_pid/status")
line=$(cat "$work/result")
echo "$line" >&2
awk -v line="$line" -v start="$idle_rss" -v largest="$largest" -v peak="$peak" -v threads="$threads" -v held="$held" 'BEGIN {
  n = split(line, fields, " ")
  for (i = 1; i <= n; i++) { split(fields[i], kv, "="); v[kv[1]] = kv[2] }
  printf "200 idle and 200 trickling connections for %d s; targets: RSS <= 128 MiB, a normal request <= 1000 ms\n", v["seconds"]
  printf "serve RSS at start %.1f MiB, largest while held %.1f MiB, peak %.1f MiB | normal request p50 %.2f ms, longest %.2f ms (%d requests) | connections accepted at once, most %d | closed by the service %d | threads at the end %d\n",
    start / 1024, largest / 1024, peak / 1024, v["p50_ms"], v["max_ms"], v["requests"], held, v["reopened"], threads }'
