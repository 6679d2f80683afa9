#!/usr/bin/env bash
# plghost's download of a 1 GiB file from plgsim against curl's command-line
# tool fetching the same file from the same server, timed as whole
# processes. plghost resolves the page and downloads (HEAD, then GET);
# curl gets the direct link and plghost's cookie jar ready-made. The two
# take turns, each run in the other order, and the figure is the median of
# the runs' ratios (curl's time over plghost's: plghost's share of curl's
# throughput).
#
#   bench/download.sh [RATIO_TSV]
#
# RATIO_TSV, when given, gets the result appended as a tab-separated row
# (figure, bytes/s, reference, bytes/s, ratio, target). The environment may
# set DOWNLOAD_RUNS (default 5), DOWNLOAD_BYTES (default 1 GiB), TMPDIR
# (where the file and the copies go) and PLG_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PLG_BUILD_DIR:-build/native}
plgsim=$build/sim/plgsim
plghost=$build/host/plghost
runs=${DOWNLOAD_RUNS:-5}
bytes=${DOWNLOAD_BYTES:-$((1024 * 1024 * 1024))}
ratio_out=${1:-}
target=0.9

for tool in "$plgsim" "$plghost"; do
  [[ -x $tool ]] || { echo "download.sh: $tool is not built" >&2; exit 1; }
done
command -v curl > /dev/null || { echo "download.sh: curl is missing" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/plg-bench-download-XXXXXX")
sim_pid=""
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2> /dev/null || true
    wait "$sim_pid" 2> /dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

files=$scratch/files
out=$scratch/out
mkdir -p "$files" "$out"
# Random bytes, so that nothing on the way could make less of them.
head -c "$bytes" /dev/urandom > "$files/big.bin"

"$plgsim" --port 0 --files "$files" > "$scratch/port" 2> /dev/null &
sim_pid=$!
port=""
for _ in $(seq 200); do
  port=$(head -n 1 "$scratch/port")
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n $port ]] || { echo "download.sh: plgsim did not start" >&2; exit 1; }

connect=(--connect-to "::127.0.0.1:$port")
page=http://durmelle.com/file/big.bin
direct=$("$plghost" resolve "${connect[@]}" --cookie-jar "$scratch/jar" "$page")

now() { date +%s%N; }
# Seconds that one download took; the file is checked, then removed.
time_plghost() {
  local start end
  start=$(now)
  "$plghost" get "${connect[@]}" -o "$out" "$page" > /dev/null
  end=$(now)
  check "$out/big.bin" plghost
  echo $(((end - start) / 1000))
}
time_curl() {
  local start end
  start=$(now)
  curl -sS -f -b "$scratch/jar" "${connect[@]}" -o "$out/big.bin" "$direct"
  end=$(now)
  check "$out/big.bin" curl
  echo $(((end - start) / 1000))
}
checked_plghost="" checked_curl=""
check() {
  local file=$1 who=$2 size
  size=$(stat -c %s "$file")
  if [[ $size != "$bytes" ]]; then
    echo "download.sh: $who wrote $size bytes, not $bytes" >&2
    exit 1
  fi
  # The bytes themselves, once for each tool (outside the timing).
  if [[ $who == plghost && -z $checked_plghost ]] ||
    [[ $who == curl && -z $checked_curl ]]; then
    cmp -s "$file" "$files/big.bin" || {
      echo "download.sh: $who's copy differs from the original" >&2
      exit 1
    }
    [[ $who == plghost ]] && checked_plghost=1 || checked_curl=1
  fi
  rm -f "$file"
}

mib=$((bytes / 1024 / 1024))
echo "Download of a ${mib} MiB file from plgsim on 127.0.0.1, $runs runs"
time_curl > /dev/null # warms the page cache and the server
ratios=() host_rates=() curl_rates=()
for run in $(seq "$runs"); do
  if ((run % 2)); then
    th=$(time_plghost)
    tc=$(time_curl)
  else
    tc=$(time_curl)
    th=$(time_plghost)
  fi
  ratio=$(awk -v h="$th" -v c="$tc" 'BEGIN { printf "%.3f", c / h }')
  hr=$(awk -v t="$th" -v b="$bytes" 'BEGIN { printf "%.0f", b / (t / 1e6) }')
  cr=$(awk -v t="$tc" -v b="$bytes" 'BEGIN { printf "%.0f", b / (t / 1e6) }')
  ratios+=("$ratio") host_rates+=("$hr") curl_rates+=("$cr")
  awk -v r="$run" -v th="$th" -v tc="$tc" -v hr="$hr" -v cr="$cr" \
    -v q="$ratio" 'BEGIN {
      printf "run %d: plghost %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s), ratio %.2f\n",
        r, th / 1e6, hr / 1048576, tc / 1e6, cr / 1048576, q }'
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio=$(median "${ratios[@]}")
host_rate=$(median "${host_rates[@]}")
curl_rate=$(median "${curl_rates[@]}")
verdict=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r >= t) ? "met" : "MISSED" }')
awk -v r="$ratio" -v hr="$host_rate" -v cr="$curl_rate" -v t="$target" \
  -v v="$verdict" 'BEGIN {
    printf "median: plghost %.0f MiB/s, curl %.0f MiB/s, ratio %.2f (target >= %.2f %s)\n",
      hr / 1048576, cr / 1048576, r, t, v }'
if [[ -n $ratio_out ]]; then
  printf 'download/plghost/%sMiB\t%s\tdownload/curl/%sMiB\t%s\t%s\t%s\n' \
    "$mib" "$host_rate" "$mib" "$curl_rate" "$ratio" "$target" >> "$ratio_out"
fi
