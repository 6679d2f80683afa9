#!/usr/bin/env bash
# Throughput of the searches against page size, from the figures that
# bench/run wrote: four panels (PosFrom, BackPos, FirstOfChars,
# ReplaceNoCase), each with the routine that it is measured against.
#
#   bench/plot.sh FIGURES_TSV OUTPUT_PNG
set -euo pipefail
figures=$(realpath "$1")
png=$(realpath -m "$2")
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# One data file per series: page bytes, GiB/s; names are WHAT/VARIANT/SIZE.
series() { # file what variant
  awk -F'\t' -v what="$2" -v variant="$3" '
    function bytes(label) {
      if (label ~ /MiB$/) return substr(label, 1, length(label) - 3) * 1048576
      if (label ~ /KiB$/) return substr(label, 1, length(label) - 3) * 1024
      return substr(label, 1, length(label) - 1)
    }
    { split($1, part, "/") }
    part[1] == what && part[2] == variant {
      print bytes(part[3]), $2 / 1073741824
    }' "$figures" | sort -g > "$data/$1"
  [[ -s $data/$1 ]] || echo "plot.sh: no figures for $2/$3" >&2
}
series posfrom_form PosFrom form_absent
series posfrom_size PosFrom filesize_absent
series memmem_form memmem form_absent
series memmem_size memmem filesize_absent
series find_form find form_absent
series backpos BackPos form_absent
series backloop back_loop form_absent
series rfind rfind form_absent
series first2 FirstOfChars 2chars
series first8 FirstOfChars 8chars
series strcspn2 strcspn 2chars
series strcspn8 strcspn 8chars
series replace_c ReplaceNoCase confirmed_near_end
series replace_i ReplaceNoCase imagestring_near_end
series copy copy confirmed_near_end

cd "$data"
gnuplot <<GNUPLOT
set terminal pngcairo size 1400,1000 font "Sans,11" noenhanced
set output "$png"
set multiplot layout 2,2 title "Throughput against page size (one run; log scales)" font "Sans,14"
set logscale x 2
set logscale y 10
set xrange [8192:134217728]
set xtics ("16 KiB" 16384, "256 KiB" 262144, "1 MiB" 1048576, "8 MiB" 8388608, "64 MiB" 67108864)
set xlabel "page size"
set ylabel "GiB/s"
set grid
set key top right font "Sans,10"
set yrange [0.1:200]
set style data linespoints

set title 'PosFrom: pattern absent'
plot 'posfrom_size' title 'PosFrom "File size:"' lw 2 pt 7, \
     'posfrom_form' title 'PosFrom "<form"' lw 2 pt 5, \
     'memmem_size' title 'memmem "File size:"' lw 1.5 dt 2 pt 6, \
     'memmem_form' title 'memmem "<form"' lw 1.5 dt 2 pt 4, \
     'find_form' title 'string::find "<form"' lw 1.5 dt 3 pt 8 lc rgb '#404040'

set title 'BackPos: "<form" absent, from the end'
plot 'backpos' title 'BackPos (either case)' lw 2 pt 7, \
     'backloop' title 'plain backward loop' lw 1.5 dt 2 pt 6, \
     'rfind' title 'string::rfind' lw 1.5 dt 3 pt 8 lc rgb '#404040'

set title 'FirstOfChars: first of the set near the end'
plot 'first2' title 'FirstOfChars " >"' lw 2 pt 7, \
     'first8' title 'FirstOfChars, 8 bytes' lw 2 pt 5, \
     'strcspn2' title 'strcspn " >"' lw 1.5 dt 2 pt 6, \
     'strcspn8' title 'strcspn, 8 bytes' lw 1.5 dt 2 pt 4

set title 'ReplaceNoCase: one field near the end'
plot 'replace_c' title 'ReplaceNoCase "confirmed_number="' lw 2 pt 7, \
     'replace_i' title 'ReplaceNoCase "imagestring="' lw 2 pt 5, \
     'copy' title 'copy of the page (std::string)' lw 1.5 dt 2 pt 6
unset multiplot
GNUPLOT
