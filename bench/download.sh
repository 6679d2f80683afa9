#!/usr/bin/env bash
# plghost's downloads from plgsim against other clients fetching the same
# file from the same server in the same run, timed as whole processes.
# plghost resolves the page and downloads; the others get the direct link
# and plghost's cookie jar ready-made. The clients take turns, each run in
# the other order, and each figure is the median of the runs' ratios (the
# reference's time over plghost's: plghost's throughput as a multiple of
# the reference's). Every copy is checked for its size, and once per
# client and scenario byte for byte (outside the timing).
#
# Scenarios:
#   unthrottled  a 1 GiB file as fast as loopback goes: plghost with its
#                default segments against curl.
#   throttled    a 200 MiB file from a plgsim that sends each response at
#                most 20,000,000 bytes a second (--rate-limit), so that
#                connections add up: plghost --segments 8 (otherwise its
#                defaults) against aria2c -x8 -s8 -k1M (through plgsim as
#                its HTTP proxy), against curl (one connection), and
#                against the limit itself, 8 connections at the full rate.
#   sweep        on the throttled server, plghost --segments N and aria2c
#                -xN -sN -k1M for N = 1, 2, 4, 8, 16.
#
#   bench/download.sh [RATIO_TSV [SWEEP_TSV]]
#
# RATIO_TSV, when given, gets each figure appended as a tab-separated row
# (figure, bytes/s, reference, bytes/s, ratio, target); SWEEP_TSV the
# sweep's medians (client, connections, bytes/s), with curl's throttled
# median as its one connection. The environment may set DOWNLOAD_RUNS
# (default 5), DOWNLOAD_BYTES (default 1 GiB), THROTTLED_BYTES (default
# 200 MiB), THROTTLED_RATE (bytes a second, default 20000000), SWEEP_RUNS
# (default 1), DOWNLOAD_SKIP_SWEEP=1, TMPDIR (where the files and the
# copies go) and PLG_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PLG_BUILD_DIR:-build/native}
plgsim=$build/sim/plgsim
plghost=$build/host/plghost
runs=${DOWNLOAD_RUNS:-5}
bytes=${DOWNLOAD_BYTES:-$((1024 * 1024 * 1024))}
throttled_bytes=${THROTTLED_BYTES:-$((200 * 1024 * 1024))}
rate=${THROTTLED_RATE:-20000000}
sweep_runs=${SWEEP_RUNS:-1}
ratio_out=${1:-}
sweep_out=${2:-}
segments=8

for tool in "$plgsim" "$plghost"; do
  [[ -x $tool ]] || { echo "download.sh: $tool is not built" >&2; exit 1; }
done
for tool in curl aria2c; do
  command -v $tool > /dev/null ||
    { echo "download.sh: $tool is missing (make deps)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/plg-bench-download-XXXXXX")
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

files=$scratch/files
out=$scratch/out
mkdir -p "$files" "$out"
# Random bytes, so that nothing on the way could make less of them.
head -c "$bytes" /dev/urandom > "$files/big.bin"
head -c "$throttled_bytes" /dev/urandom > "$files/throttled.bin"

# Starts plgsim over the files with more arguments; sets port and sim_pid.
start_sim() {
  local port_file
  port_file=$(mktemp "$scratch/port-XXXXXX")
  "$plgsim" --port 0 --files "$files" "$@" > "$port_file" 2> /dev/null &
  sim_pid=$!
  sim_pids+=("$sim_pid")
  port=""
  for _ in $(seq 200); do
    port=$(head -n 1 "$port_file")
    [[ -n $port ]] && break
    sleep 0.05
  done
  [[ -n $port ]] || { echo "download.sh: plgsim did not start" >&2; exit 1; }
}
start_sim
fast_port=$port
start_sim --rate-limit "$rate"
slow_port=$port slow_pid=$sim_pid

# The scenario that the clients below serve: its server, file and direct
# link, and plghost's cookie jar for it.
use() { # unthrottled|throttled
  scenario=$1
  if [[ $scenario == unthrottled ]]; then
    port=$fast_port name=big.bin size=$bytes
  else
    port=$slow_port name=throttled.bin size=$throttled_bytes
  fi
  connect=(--connect-to "::127.0.0.1:$port")
  page=http://durmelle.com/file/$name
  jar=$scratch/jar-$scenario
  direct=$("$plghost" resolve "${connect[@]}" --cookie-jar "$jar" "$page")
}

now() { date +%s%N; }
# VAR gets the microseconds that plghost takes to resolve the page alone:
# what plghost get spends before its transfer begins.
timed_resolve() { # VAR
  local start end
  start=$(now)
  "$plghost" resolve "${connect[@]}" "$page" > /dev/null
  end=$(now)
  printf -v "$1" '%s' $(((end - start) / 1000))
}
# One download: VAR gets the microseconds that it took; the copy is
# checked, then removed. Clients: plghost [SEGMENTS], curl, aria2c
# CONNECTIONS. (No subshell, so that what check remembers stays.)
timed() { # VAR CLIENT [N]
  local var=$1 who=$2 n=${3:-} start end
  start=$(now)
  case $who in
  plghost)
    "$plghost" get "${connect[@]}" ${n:+--segments "$n"} \
      -o "$out" "$page" > /dev/null
    ;;
  curl)
    curl -sS -f -b "$jar" "${connect[@]}" -o "$out/$name" "$direct"
    ;;
  aria2c)
    aria2c -q --all-proxy="http://127.0.0.1:$port" --load-cookies="$jar" \
      -x"$n" -s"$n" -k1M -d "$out" -o "$name" "$direct"
    ;;
  esac
  end=$(now)
  check "$out/$name" "$who"
  printf -v "$var" '%s' $(((end - start) / 1000))
}
declare -A compared=()
check() {
  local file=$1 who=$2 got
  got=$(stat -c %s "$file")
  if [[ $got != "$size" ]]; then
    echo "download.sh: $who wrote $got bytes of $name, not $size" >&2
    exit 1
  fi
  if [[ -z ${compared[$scenario/$who]:-} ]]; then
    cmp -s "$file" "$files/$name" || {
      echo "download.sh: $who's copy of $name differs from the original" >&2
      exit 1
    }
    compared[$scenario/$who]=1
  fi
  rm -f "$file"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rate_of() { awk -v t="$1" -v b="$size" 'BEGIN { printf "%.0f", b / (t / 1e6) }'; }
ratio_of() { awk -v h="$1" -v r="$2" 'BEGIN { printf "%.3f", r / h }'; }
mibs() { awk -v r="$1" 'BEGIN { printf "%.0f", r / 1048576 }'; }
# CPU seconds that a process has used so far.
cpu_of() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / hz }' \
    "/proc/$1/stat"
}

# Prints one figure with its target, and appends it to RATIO_TSV.
report() { # figure rate reference reference_rate ratio target
  local verdict
  verdict=$(awk -v r="$5" -v t="$6" 'BEGIN { print (r >= t) ? "met" : "MISSED" }')
  awk -v f="$1" -v fr="$2" -v g="$3" -v gr="$4" -v r="$5" -v t="$6" \
    -v v="$verdict" 'BEGIN {
      printf "median: %s %.0f MiB/s, %s %.0f MiB/s, ratio %.2f (target >= %.2f %s)\n",
        f, fr / 1048576, g, gr / 1048576, r, t, v }'
  if [[ -n $ratio_out ]]; then
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" \
      >> "$ratio_out"
  fi
}

# Warms the page cache and the server.
use unthrottled
timed warm curl

# --- unthrottled: plghost (default segments) against curl
use unthrottled
mib=$((size / 1024 / 1024))
echo "Download of a ${mib} MiB file from plgsim on 127.0.0.1, $runs runs"
ratios=() host_rates=() curl_rates=()
for run in $(seq "$runs"); do
  if ((run % 2)); then
    timed th plghost
    timed tc curl
  else
    timed tc curl
    timed th plghost
  fi
  ratios+=("$(ratio_of "$th" "$tc")")
  host_rates+=("$(rate_of "$th")") curl_rates+=("$(rate_of "$tc")")
  echo "run $run: plghost $(mibs "${host_rates[-1]}") MiB/s," \
    "curl $(mibs "${curl_rates[-1]}") MiB/s, ratio ${ratios[-1]}"
done
report "download/plghost/${mib}MiB" "$(median "${host_rates[@]}")" \
  "download/curl/${mib}MiB" "$(median "${curl_rates[@]}")" \
  "$(median "${ratios[@]}")" 1.0

# --- throttled: plghost --segments 8 against aria2c -x8 -s8 and curl
use throttled
mib=$((size / 1024 / 1024))
label="throttled$((rate / 1000000))MBps"
echo
echo "Download of a ${mib} MiB file from plgsim sending each response at" \
  "most $rate bytes/s, $runs runs"
aria_ratios=() curl_ratios=() host_rates=() aria_rates=() curl_rates=()
transfer_rates=()
cpu_before=$(cpu_of "$slow_pid") wall_before=$(now)
for run in $(seq "$runs"); do
  if ((run % 2)); then
    timed th plghost $segments
    timed ta aria2c $segments
    timed tc curl
  else
    timed tc curl
    timed ta aria2c $segments
    timed th plghost $segments
  fi
  aria_ratios+=("$(ratio_of "$th" "$ta")")
  curl_ratios+=("$(ratio_of "$th" "$tc")")
  host_rates+=("$(rate_of "$th")") aria_rates+=("$(rate_of "$ta")")
  curl_rates+=("$(rate_of "$tc")")
  timed_resolve tr
  transfer_rates+=("$(rate_of $((th - tr)))")
  echo "run $run: plghost $(mibs "${host_rates[-1]}") MiB/s," \
    "aria2c $(mibs "${aria_rates[-1]}") MiB/s," \
    "curl $(mibs "${curl_rates[-1]}") MiB/s;" \
    "ratios ${aria_ratios[-1]} and ${curl_ratios[-1]}"
done
awk -v c="$(cpu_of "$slow_pid")" -v c0="$cpu_before" -v w="$(now)" \
  -v w0="$wall_before" 'BEGIN {
    printf "plgsim used %.1f s of CPU in %.1f s (%.0f%% of one core)\n",
      c - c0, (w - w0) / 1e9, 100 * (c - c0) / ((w - w0) / 1e9) }'
host_rate=$(median "${host_rates[@]}")
curl_rate=$(median "${curl_rates[@]}")
report "$label/plghost-s$segments/${mib}MiB" "$host_rate" \
  "$label/aria2c-x$segments/${mib}MiB" "$(median "${aria_rates[@]}")" \
  "$(median "${aria_ratios[@]}")" 1.0
report "$label/plghost-s$segments/${mib}MiB" "$host_rate" \
  "$label/curl/${mib}MiB" "$curl_rate" "$(median "${curl_ratios[@]}")" 6.0
# What the server allows at all: every connection at the full rate for
# the whole time. plghost's transfer is its get less the time a resolve
# of the page takes, measured in the same run (aria2c and curl are handed
# the direct link; the limit knows no page).
limit_rate=$((segments * rate))
transfer_rate=$(median "${transfer_rates[@]}")
report "$label/plghost-s$segments-transfer/${mib}MiB" "$transfer_rate" \
  "$label/limit-${segments}x/${mib}MiB" "$limit_rate" \
  "$(awk -v h="$transfer_rate" -v l="$limit_rate" \
    'BEGIN { printf "%.3f", h / l }')" 0.95

[[ -n ${DOWNLOAD_SKIP_SWEEP:-} ]] && exit 0

# --- sweep: throughput against connections on the throttled server
echo
echo "Connections against throughput on the same server, $sweep_runs run(s) each"
[[ -n $sweep_out ]] && printf 'curl\t1\t%s\n' "$curl_rate" > "$sweep_out"
for n in 1 2 4 8 16; do
  host_rates=() aria_rates=()
  for run in $(seq "$sweep_runs"); do
    if ((run % 2)); then
      timed th plghost "$n"
      timed ta aria2c "$n"
    else
      timed ta aria2c "$n"
      timed th plghost "$n"
    fi
    host_rates+=("$(rate_of "$th")") aria_rates+=("$(rate_of "$ta")")
  done
  host_rate=$(median "${host_rates[@]}")
  aria_rate=$(median "${aria_rates[@]}")
  echo "$n: plghost --segments $n $(mibs "$host_rate") MiB/s," \
    "aria2c -x$n -s$n $(mibs "$aria_rate") MiB/s"
  if [[ -n $sweep_out ]]; then
    printf 'plghost\t%s\t%s\naria2c\t%s\t%s\n' "$n" "$host_rate" "$n" \
      "$aria_rate" >> "$sweep_out"
  fi
done
