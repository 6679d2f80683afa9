#!/usr/bin/env bash
# plghost serve in front of aria2c daemons, and serve's own pace of
# resolving links.
#
# (a) Aggregate throughput: POOL_LINKS Durmelle links (no captcha, so that
#     resolving is not what bounds it) of POOL_FILE_BYTES each, from a
#     plgsim that sends each download at most POOL_RATE bytes a second,
#     through serve --downloader aria2 with 1 daemon and then with 3, each
#     daemon taking POOL_LIMIT transfers at once, one connection each. The
#     time is from the POST of the links to the last one done.
# (b) Links resolved per minute by one serve with --captcha ocr against
#     random codes, files of a few bytes downloaded by serve itself so
#     that the pages, the captchas and the form posts are what is timed:
#     OCR_LINKS links of each plug-in alone, then of all three at once
#     (-j 3: the plug-ins side by side, each one link at a time). With the
#     captchas read per link (a code the service turns down brings another).
#
#   bench/serve_aria2_pool.sh
#
# The environment may set POOL_LINKS (default 30), POOL_FILE_BYTES (default
# 4 MiB), POOL_RATE (default 1M), POOL_LIMIT (default 5), OCR_LINKS
# (default 100), POOL_PARTS (default "a b": the parts run), TMPDIR and
# PLG_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PLG_BUILD_DIR:-build/native}
plgsim=$build/sim/plgsim
plghost=$build/host/plghost
links=${POOL_LINKS:-30}
file_bytes=${POOL_FILE_BYTES:-$((4 * 1024 * 1024))}
rate=${POOL_RATE:-1M}
limit=${POOL_LIMIT:-5}
ocr_links=${OCR_LINKS:-100}
parts=${POOL_PARTS:-a b}

for tool in "$plgsim" "$plghost"; do
  [[ -x $tool ]] || { echo "serve_aria2_pool.sh: $tool is not built" >&2; exit 1; }
done
for tool in curl aria2c python3; do
  command -v $tool > /dev/null ||
    { echo "serve_aria2_pool.sh: $tool is missing (make deps-test)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/plg-bench-pool-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The value of a field of the counts of GET /api/links.
count() {
  curl -s -H "$auth" "$api/links?limit=0" |
    python3 -c "import json, sys; print(json.load(sys.stdin)['counts']['$1'])"
}

# plgsim over $work/files with more arguments; sets sim_port.
start_sim() {
  rm -f "$work/sim.out"
  "$plgsim" --port 0 --files "$work/files" "$@" > "$work/sim.out" 2> /dev/null &
  pids+=($!)
  until [ -s "$work/sim.out" ]; do sleep 0.05; done
  sim_port=$(head -1 "$work/sim.out")
}

# One aria2c into its own folder, plgsim as its proxy; its address and
# secret appended to $work/secrets, its address to rpcs.
rpcs=()
start_daemon() {
  local dir=$work/aria2-$1 secret port
  mkdir -p "$dir"
  secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
  for _ in 1 2 3; do
    port=$(free_port)
    aria2c --enable-rpc --rpc-listen-port="$port" --rpc-listen-all=false \
      --rpc-secret="$secret" --dir="$dir" --no-conf --quiet \
      --all-proxy="http://127.0.0.1:$sim_port" --split=1 \
      --max-connection-per-server=1 --max-concurrent-downloads="$limit" \
      --file-allocation=none > /dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/jsonrpc" \
        -d '{"jsonrpc":"2.0","id":1,"method":"aria2.getVersion","params":["token:'"$secret"'"]}'; then
        rpcs+=("http://127.0.0.1:$port/jsonrpc")
        echo "http://127.0.0.1:$port/jsonrpc $secret" >> "$work/secrets"
        chmod 600 "$work/secrets"
        return
      fi
      sleep 0.1
    done
  done
  echo "serve_aria2_pool.sh: aria2c does not answer" >&2
  exit 1
}

# serve with more arguments on a fresh state; sets api, auth, serve_pid.
start_serve() {
  rm -rf "$work/state" "$work/out" "$work/serve.out"
  XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
    "$plghost" serve --listen 127.0.0.1:0 --state "$work/state" \
    -o "$work/out" --plugins dist/linux-x86_64 \
    --connect-to "::127.0.0.1:$sim_port" "$@" \
    > "$work/serve.out" 2> "$work/serve.err" &
  serve_pid=$!
  pids+=($serve_pid)
  until [ -s "$work/serve.out" ]; do sleep 0.01; done
  local address port
  address=$(head -1 "$work/serve.out")
  port=${address#http://127.0.0.1:}
  port=${port%%/*}
  auth="Authorization: Bearer ${address##*token=}"
  api=http://127.0.0.1:$port/api
}
stop_serve() {
  kill "$serve_pid"
  wait "$serve_pid" 2> /dev/null || true
}

# Adds the links given, waits until none is left to run; prints the
# seconds it took.
run_links() {
  local body start
  body=$(printf '"%s",' "$@")
  start=$(now)
  curl -s -o /dev/null -H "$auth" -H 'Content-Type: application/json' \
    -d "{\"links\":[${body%,}]}" "$api/links"
  until [ "$(($(count done) + $(count failed)))" -eq $# ]; do sleep 0.05; done
  local failed
  failed=$(count failed)
  if [ "$failed" -ne 0 ]; then
    echo "serve_aria2_pool.sh: $failed links failed; serve said:" >&2
    tail -5 "$work/serve.err" >&2
    exit 1
  fi
  python3 -c "print(f'{$(now) - $start:.2f}')"
}

mkdir "$work/files"
for i in $(seq -w 1 "$links"); do
  head -c "$file_bytes" /dev/urandom > "$work/files/pool-$i.bin"
done
for p in 1 2 3; do
  for i in $(seq -w 1 "$ocr_links"); do
    echo "small file $p $i" > "$work/files/small-$p-$i.txt"
  done
done

if [[ " $parts " == *" a "* ]]; then
echo "(a) $links links of $file_bytes bytes, each download at most $rate/s," \
  "$limit transfers a daemon"
start_sim --rate-limit "$rate"
pool=()
for i in $(seq -w 1 "$links"); do pool+=("http://durmelle.com/file/pool-$i.bin"); done
for daemons in 1 3; do
  rm -f "$work/secrets"
  rpcs=()
  for d in $(seq "$daemons"); do start_daemon "$daemons-$d"; done
  rpc_args=()
  for rpc in "${rpcs[@]}"; do rpc_args+=(--aria2-rpc "$rpc"); done
  start_serve --downloader aria2 "${rpc_args[@]}" --aria2-limit "$limit" \
    --aria2-secret-file "$work/secrets" -j $((daemons * limit + 1))
  seconds=$(run_links "${pool[@]}")
  stop_serve
  python3 -c "
bytes = $links * $file_bytes
print(f'  {$daemons} daemon(s): {$seconds} s, {bytes / $seconds / 1048576:.1f} MiB/s in all')"
done

fi

if [[ " $parts " == *" b "* ]]; then
echo "(b) links resolved per minute, --captcha ocr, random codes"
start_sim
declare -A page=(
  [1]=http://tessivo.ru/download/ [2]=http://kalvora.com/file/
  [3]=http://durmelle.com/file/
)
plugins=("" TessivoLink KalvoraLink DurmelleLink)
all=()
for p in 1 2 3; do
  plugin=${plugins[$p]}
  set --
  for i in $(seq -w 1 "$ocr_links"); do set -- "$@" "${page[$p]}small-$p-$i.txt"; done
  all+=("$@")
  start_serve --captcha ocr -j 3 -v
  seconds=$(run_links "$@")
  stop_serve
  reads=$(grep -c "OCR read the code" "$work/serve.err" || true)
  python3 -c "
print(f'  {\"$plugin\":13} {$ocr_links / $seconds * 60:6.0f} links/min'
      f' ({$ocr_links} in {$seconds} s, {$reads / $ocr_links:.2f} captchas read a link)')"
done
start_serve --captcha ocr -j 3
seconds=$(run_links "${all[@]}")
stop_serve
python3 -c "
print(f'  all three at once {${#all[@]} / $seconds * 60:4.0f} links/min (${#all[@]} in $seconds s)')"
fi
