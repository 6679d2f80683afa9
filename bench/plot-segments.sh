#!/usr/bin/env bash
# Throughput against connections on the throttled server, from the sweep
# that bench/download.sh wrote: plghost --segments N and aria2c -xN -sN,
# curl's one connection, and what the server allows (N times its rate per
# response).
#
#   bench/plot-segments.sh SWEEP_TSV OUTPUT_PNG [RATE]
#
# RATE is the server's bytes a second per response (default 20000000).
set -euo pipefail
sweep=$(realpath "$1")
png=$(realpath -m "$2")
rate=${3:-20000000}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# One data file per client: connections, MB/s.
for client in plghost aria2c curl; do
  awk -F'\t' -v c="$client" '$1 == c { print $2, $3 / 1e6 }' "$sweep" |
    sort -g > "$data/$client"
  [[ -s $data/$client ]] || echo "plot-segments.sh: no figures for $client" >&2
done

cd "$data"
gnuplot << GNUPLOT
set terminal pngcairo size 900,600 font "Sans,11" noenhanced
set output "$png"
set title "Download from plgsim at $((rate / 1000000)) MB/s per response: throughput against connections"
set xrange [0:17]
set xtics (1, 2, 4, 8, 16)
set xlabel "connections (plghost --segments N, aria2c -xN -sN -k1M)"
set ylabel "MB/s (10^6 bytes)"
set yrange [0:*]
set grid
set key top left
set style data linespoints
plot 'plghost' title 'plghost --segments N' lw 2 pt 7, \
     'aria2c' title 'aria2c -xN -sN -k1M' lw 2 pt 5, \
     'curl' title 'curl (one connection)' pt 9 ps 1.5, \
     x * $rate / 1e6 title 'N x the rate (the server''s limit)' with lines dt 2 lc rgb '#808080'
GNUPLOT
