#!/usr/bin/env bash
# HTTP load on the remote-control server, side by side with nginx serving static files of
# the same sizes, both on 127.0.0.1. Prints requests/s, requests per CPU-second of the server, the
# ratios to nginx and p99 latency;
# then, with 32 GET /events streams open: how long a play takes to reach every stream
# (p50/p99 from sending the request to each client's event), GET /info with the streams open
# beside the figure without them, and GET /info beside a client that stopped reading its stream. Last, hostile request shapes: a body of
# 125,000 distinct keys with a small body beside it, GET /info beside 520 connections that wait
# for their bodies (the server runs with a 1,024-file limit, so its cap is 512), and the
# server's memory growth under endless chunk extensions, trailers and leading zeros.
# Usage: bench/remote_load.sh [BUILD_DIR]   (default build/release; builds bench_remote_host)
# Knobs: DURATION (default 10s), CONNECTIONS (default 16), THREADS (wrk threads, default 2),
#        HTTP_ROUNDS (runs of each request, alternating with nginx's, default 2),
#        STREAMS (default 32), ROUNDS (plays timed against the streams, default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/release}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-16}
THREADS=${THREADS:-2}
STREAMS=${STREAMS:-32}
ROUNDS=${ROUNDS:-200}

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "remote_load: $tool is missing (scripts/install-deps)"; exit 1; }
done
if [ ! -x "$BUILD_DIR/bench/bench_remote_host" ]; then
  preset=$(basename "$BUILD_DIR")
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target bench_remote_host -j2
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
OURS=$(free_port)
NGINX=$(free_port)
WORK=$(mktemp -d /tmp/blorp-remote-load.XXXXXX)
chmod 755 "$WORK"
HOST_PID=
NGINX_PID=
HOLD_PID=
cleanup() {
  [ -n "$HOLD_PID" ] && kill "$HOLD_PID" 2>/dev/null
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# Our server: no D-Bus, so no advertisement goes out during the run.
(
  ulimit -Sn 1024
  exec env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent "$BUILD_DIR/bench/bench_remote_host" "$OURS"
) >"$WORK/requests.log" 2>"$WORK/host.err" &
HOST_PID=$!
for _ in $(seq 100); do grep -q listening "$WORK/host.err" 2>/dev/null && break; sleep 0.05; done
grep -q listening "$WORK/host.err" || { cat "$WORK/host.err"; exit 1; }

# nginx: one worker (our server has one I/O thread), static files with the same bodies.
mkdir -p "$WORK/www/play" "$WORK/logs" "$WORK/tmp"
curl -s "http://127.0.0.1:$OURS/info" >"$WORK/www/info"
curl -s -X POST -d '{"clientName":"bench"}' "http://127.0.0.1:$OURS/play/random" >"$WORK/www/play/random"
chmod -R a+rX "$WORK/www"
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log $WORK/logs/access.log;
  client_body_temp_path $WORK/tmp/body;
  proxy_temp_path $WORK/tmp/proxy;
  fastcgi_temp_path $WORK/tmp/fastcgi;
  uwsgi_temp_path $WORK/tmp/uwsgi;
  scgi_temp_path $WORK/tmp/scgi;
  default_type application/json;
  server {
    listen 127.0.0.1:$NGINX;
    root $WORK/www;
    # POST on a static file: answer with the file, as the API answers a play.
    location / { error_page 405 =200 \$uri; }
  }
}
CONF
nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$NGINX/info" >/dev/null && break; sleep 0.05; done

cat >"$WORK/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"clientName":"bench"}'
wrk.headers["Content-Type"] = "application/json"
LUA

# CPU seconds (user + system, every thread) a process has used so far.
cpu_seconds() {
  awk -v tck="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / tck }' "/proc/$1/stat"
}

# run URL PID [extra wrk args]: prints "requests/s p99 non-2xx requests-per-CPU-second", the
# last from the CPU the server process PID used during the run (all its threads).
run() {
  local out before after
  before=$(cpu_seconds "$2")
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "${@:3}" "$1")
  after=$(cpu_seconds "$2")
  local rps p99 errors requests
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  echo "$rps $p99 ${errors:-0} $(awk -v n="$requests" -v a="$before" -v b="$after" \
    'BEGIN { printf "%.0f", (b > a) ? n / (b - a) : 0 }')"
}

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

NGINX_WORKER=$(pgrep -P "$NGINX_PID" | head -1)
HTTP_ROUNDS=${HTTP_ROUNDS:-2}
printf 'wrk: %s threads, %s connections, %s per run, %s rounds alternating with nginx; %s cores, load average %s\n' \
  "$THREADS" "$CONNECTIONS" "$DURATION" "$HTTP_ROUNDS" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
printf 'CPU: requests per CPU-second of the whole server process (ours: every thread; nginx: its worker)\n'
printf '%-22s %12s %10s %9s %10s %12s %10s %10s %8s %8s\n' request "blorp req/s" "p99" "non-2xx" "req/CPU-s" \
  "nginx req/s" "p99" "req/CPU-s" ratio "CPU ratio"
for case in "GET /info|/info|" "POST /play/random|/play/random|-s $WORK/post.lua"; do
  IFS='|' read -r label path extra <<<"$case"
  ratios=() cpu_ratios=() ours_all=() nginx_all=() ours_cpu_all=() nginx_cpu_all=()
  for _ in $(seq "$HTTP_ROUNDS"); do
    # shellcheck disable=SC2086
    read -r ours_rps ours_p99 ours_err ours_cpu < <(run "http://127.0.0.1:$OURS$path" "$HOST_PID" $extra)
    # shellcheck disable=SC2086
    read -r nginx_rps nginx_p99 _ nginx_cpu < <(run "http://127.0.0.1:$NGINX$path" "$NGINX_WORKER" $extra)
    ratio=$(awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')
    cpu_ratio=$(awk -v a="$ours_cpu" -v b="$nginx_cpu" 'BEGIN { printf "%.2f", b ? a / b : 0 }')
    ratios+=("$ratio") cpu_ratios+=("$cpu_ratio") ours_all+=("$ours_rps") nginx_all+=("$nginx_rps")
    ours_cpu_all+=("$ours_cpu") nginx_cpu_all+=("$nginx_cpu")
    printf '%-22s %12s %10s %9s %10s %12s %10s %10s %8s %8s\n' "$label" "$ours_rps" "$ours_p99" "$ours_err" \
      "$ours_cpu" "$nginx_rps" "$nginx_p99" "$nginx_cpu" "$ratio" "$cpu_ratio"
  done
  python3 bench/summary.py add "HTTP $label req/s, wrk -t$THREADS -c$CONNECTIONS (median of $HTTP_ROUNDS)" \
    "$(median <<<"${ours_all[*]}")" "req/s" "$(median <<<"${nginx_all[*]}")" "nginx, one worker" ">= 0.8x"
  python3 bench/summary.py add "HTTP $label requests per CPU-second (median of $HTTP_ROUNDS)" \
    "$(median <<<"${ours_cpu_all[*]}")" "req" "$(median <<<"${nginx_cpu_all[*]}")" "nginx, one worker" ">= 0.8x"
done

# Event streams: a play reaches every open stream.
read -r p50 p99 samples < <(python3 bench/sse_clients.py latency "$OURS" "$STREAMS" "$ROUNDS")
printf '\nplay -> event on %s streams, each from its own address: p50 %s ms, p99 %s ms (%s events)\n' \
  "$STREAMS" "$p50" "$p99" "$samples"
python3 bench/summary.py add "HTTP play → event on $STREAMS streams p99" "$p99" ms - "" -

# GET /info with the streams held open, beside the same run without them.
read -r alone_rps alone_p99 _ _ < <(run "http://127.0.0.1:$OURS/info" "$HOST_PID")
mkfifo "$WORK/hold.in"
python3 bench/sse_clients.py hold "$OURS" "$STREAMS" <"$WORK/hold.in" >"$WORK/hold.out" &
HOLD_PID=$!
exec 3>"$WORK/hold.in"
for _ in $(seq 100); do grep -q ready "$WORK/hold.out" 2>/dev/null && break; sleep 0.05; done
read -r held_rps held_p99 _ _ < <(run "http://127.0.0.1:$OURS/info" "$HOST_PID")
exec 3>&-
wait "$HOLD_PID" 2>/dev/null || true
HOLD_PID=
printf '%-28s %12s %10s\n' "GET /info" "req/s" "p99"
printf '%-28s %12s %10s\n' "  no streams" "$alone_rps" "$alone_p99"
printf '%-28s %12s %10s\n' "  $STREAMS streams open" "$held_rps" "$held_p99"
# GET /info while one stream's client has stopped reading and plays go on.
read -r stuck_median stuck_worst stuck_answered stuck_asked < <(python3 bench/sse_clients.py stuck "$OURS" 300)
printf '%-28s median %s ms, worst %s ms (%s of %s answered)\n' "  beside a stuck reader" \
  "$stuck_median" "$stuck_worst" "$stuck_answered" "$stuck_asked"

# Hostile request shapes.
printf '\nhostile request shapes\n'
read -r heavy heavy_status small small_status < <(python3 bench/hostile_clients.py manykeys "$OURS" 125000)
printf '%-52s %10s ms (%s)\n' "  125,000-key body (about 1 MB) answered in" "$heavy" "$heavy_status"
printf '%-52s %10s ms (%s)\n' "  a 5 KB body sent beside it answered in" "$small" "$small_status"
read -r worst answered < <(python3 bench/hostile_clients.py waiting "$OURS" 520)
printf '%-52s %10s ms (%s of 3 answered)\n' "  GET /info beside 520 body-waiting connections" "$worst" "$answered"
for form in extension trailer zeros; do
  read -r sent growth status < <(python3 bench/hostile_clients.py chunked "$OURS" "$HOST_PID" "$form" 256)
  printf '  chunked, endless %-10s answered %-4s after %7s MiB sent; server memory +%s MB\n' \
    "$form" "$status" "$sent" "$growth"
done
