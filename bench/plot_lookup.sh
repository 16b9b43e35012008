#!/bin/sh
# Draws bench/lookup_by_size.svg: the time of one lookup of a missing term
# against the dictionary's size, 1 MiB to 1 GiB, for the program's lookup,
# the floor (a bare read() of the same bytes) and the ">>" reference, on
# logarithmic axes, from the CSV output of e2v-lookup-bench.
#   bench/plot_lookup.sh BUILD [CSV]
# BUILD is a build tree with the benchmarks (a Release one: make bench
# builds build-bench).  Without CSV the benchmark is run first, on
# dictionaries of 1, 4, 16, 64, 256 and 1024 MiB and no shapes, and its CSV
# is kept as BUILD/lookup_by_size.csv.  Needs gnuplot (Debian: gnuplot-nox).
set -eu
build=${1:?usage: plot_lookup.sh BUILD [CSV]}
here=$(cd "$(dirname "$0")" && pwd)
csv=${2:-$build/lookup_by_size.csv}
command -v gnuplot >/dev/null || { echo "plot_lookup.sh: gnuplot is not installed" >&2; exit 1; }

if [ $# -lt 2 ]; then
  E2V_BENCH_SIZES=1,4,16,64,256,1024 E2V_BENCH_SHAPES=0 "$build/bench/e2v-lookup-bench" \
    --benchmark_out="$csv" --benchmark_out_format=csv >/dev/null
fi

# One line per size: MiB, then the lookup's, the floor's and the reference's
# median milliseconds (the only figure of a benchmark run once).
data=$(mktemp "${TMPDIR:-/tmp}/e2v-plot-XXXXXX")
trap 'rm -f "$data"' EXIT
awk -F, '
  $1 ~ /^"scan\/[0-9]+MiB\/missing\/(lookup|read|reference)\/real_time(_median)?"$/ {
    name = $1; gsub(/"/, "", name)
    split(name, part, "/")
    mib = part[2] + 0; kind = part[4]
    median = name ~ /_median$/
    if (median || !((mib, kind) in seen)) time[mib, kind] = $3
    if (median) seen[mib, kind] = 1
    sizes[mib] = 1
  }
  END {
    for (mib in sizes) print mib, time[mib, "lookup"], time[mib, "read"], time[mib, "reference"]
  }' "$csv" | sort -n >"$data"
[ -s "$data" ] || { echo "plot_lookup.sh: $csv holds no lookup of a missing term" >&2; exit 1; }

gnuplot <<EOF
set terminal svg size 720,450 dynamic font "sans,12" background rgb "white"
set output "$here/lookup_by_size.svg"
set title "One lookup of a missing term (the whole file read), median of interleaved rounds"
set xlabel "dictionary size (MiB)"
set ylabel "time per lookup (ms)"
set logscale xy
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key bottom right box opaque
set format y "%g"
plot "$data" using 1:4 with linespoints lw 2 pt 9 title "the \">>\" reference", \
     "$data" using 1:2 with linespoints lw 2 pt 7 title "english2velorin's lookup", \
     "$data" using 1:3 with linespoints lw 2 pt 5 title "floor: bare read() of the file"
EOF
echo "wrote $here/lookup_by_size.svg"
