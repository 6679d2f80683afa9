#!/usr/bin/env bash
# plghost serve with a large queue: how long the list's pages, its filters,
# an add of 1000 links and a clear take, and the server's resident memory,
# with QUEUE_LINKS links (default 100000) added and not run. One Durmelle
# link downloads from a plgsim that sends 1 KiB a second (-j 1), so every
# other link stays queued. Times are curl's time_total of one request, the
# median of QUEUE_RUNS (default 5); memory is VmRSS from /proc.
#
#   bench/serve_queue.sh
#
# The environment may set QUEUE_LINKS, QUEUE_RUNS, TMPDIR and PLG_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PLG_BUILD_DIR:-build/native}
links=${QUEUE_LINKS:-100000}
runs=${QUEUE_RUNS:-5}
work=$(mktemp -d)
sim_pid= serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c 1048576 /dev/urandom >"$work/slow.bin"
mkdir "$work/files" && mv "$work/slow.bin" "$work/files/"
"$build/sim/plgsim" --port 0 --files "$work/files" --rate-limit 1k \
  >"$work/sim.out" 2>/dev/null &
sim_pid=$!
until [ -s "$work/sim.out" ]; do sleep 0.05; done
sim_port=$(head -1 "$work/sim.out")

start_serve() {
  rm -f "$work/serve.out"
  "$build/host/plghost" serve --listen 127.0.0.1:0 --state "$work/state" \
    -o "$work/out" -j 1 --plugins dist/linux-x86_64 \
    --connect-to "::127.0.0.1:$sim_port" >"$work/serve.out" 2>"$work/serve.err" &
  serve_pid=$!
  until [ -s "$work/serve.out" ]; do sleep 0.01; done
  address=$(head -1 "$work/serve.out")
  port=${address#http://127.0.0.1:}
  port=${port%%/*}
  token=${address##*token=}
  api=http://127.0.0.1:$port/api
  auth="Authorization: Bearer $token"
}
start_serve

rss() { awk '/^VmRSS/ { print $2 " KiB" }' "/proc/$serve_pid/status"; }
# A body of 1000 links, link numbers from $1.
body() {
  awk -v from="$1" 'BEGIN {
    printf "{\"links\":["
    for (i = 0; i < 1000; i++)
      printf "%s\"http://durmelle.com/file/link%d.bin\"", i ? "," : "", from + i
    printf "]}"
  }'
}
# The median time_total, in ms, of runs of curl "$@".
timed() {
  for _ in $(seq "$runs"); do
    curl -s -o /dev/null -w '%{time_total}\n' -H "$auth" "$@"
  done | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f ms\n", t[int((NR + 1) / 2)] * 1000 }'
}

echo "resident, empty queue: $(rss)"
curl -s -o /dev/null -H "$auth" -d '{"links":["http://durmelle.com/file/slow.bin"]}' "$api/links"
body 0 >"$work/body.json"
for from in $(seq 1000 1000 "$links"); do
  body "$from" >"$work/body.json"
  curl -s -o /dev/null -H "$auth" -H 'Content-Type: application/json' \
    --data-binary @"$work/body.json" "$api/links"
done
total=$(curl -s -H "$auth" "$api/links?limit=0" | sed 's/.*"total":\([0-9]*\).*/\1/')
echo "links in the queue: $total"
echo "resident, $total links: $(rss)"
echo "first page of 100:            $(timed "$api/links")"
echo "last page of 1000:            $(timed "$api/links?offset=$((total - 1000))&limit=1000")"
echo "state=queued, offset 50000:   $(timed "$api/links?state=queued&offset=50000")"
echo "q that matches nothing:       $(timed "$api/links?q=nothing-has-this")"
echo "q that matches 1 of 10:       $(timed "$api/links?q=7.bin")"
echo "counts only (limit=0):        $(timed "$api/links?limit=0")"
body 900000 >"$work/body.json"
echo "add 1000 links:               $(timed -H 'Content-Type: application/json' --data-binary @"$work/body.json" "$api/links")"
echo "clear (no done links):        $(timed -d "" "$api/links/clear")"
echo "resident after: $(rss)"
kill "$serve_pid"
wait "$serve_pid" || true
started=$(date +%s%N)
start_serve
echo "restart with the queue, to its address: $((($(date +%s%N) - started) / 1000000)) ms"
echo "resident after the restart: $(rss)"
