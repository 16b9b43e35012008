#!/usr/bin/env bash
# Whole-process benchmark of english2velorin.
#
#   bench/run_session_bench.sh [BUILD_DIR]      (default: build-bench)
#
# 1. A plain-mode session of 100,000 words piped into the program on the
#    shipped dictionary, in words per second; the same session through
#    english2velorin-reference, the same program with the ">>" reference
#    lookup in place of the block scanner, and through e2v-session-floor,
#    which makes only the system calls such a session cannot do without
#    (for every word: open, read to the end and close the dictionary, write
#    the result line and the prompt) and scans nothing.
# 2. The same for compose mode, with a "#w" after every 3 words and a "#g"
#    after every 4 "#w", and the composed text written to a file at quit.
# 3. The peak resident memory of a short session (a term from the middle of
#    the file, then a missing one) on a generated 1 GiB dictionary.
#
# Every timing is the median of 5 rounds (E2V_BENCH_ROUNDS); the rounds of
# the programs compared alternate, so that a slow phase of the machine falls
# on all of them alike.  Before timing,
# both builds run each session once (compose mode: its first 3,000 lines)
# and must write the same bytes, so that the two are known to do the same
# work.  Output goes to /dev/null: the compose display repeats the whole
# composition after every placement, some 17 GB for 100,000 words, which
# through a pipe would measure the pipe.  E2V_BENCH_SMOKE=1 runs a pass of a
# few seconds instead (2,000 words, one round, a 16 MiB dictionary) that
# only shows that the whole chain still works.  Everything generated lives
# in a fresh directory under $TMPDIR (or /tmp) and is removed at the end.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build-bench}" && pwd)
program=$build/english2velorin
reference=$build/bench/english2velorin-reference
generator=$build/bench/e2v-bench-gen
measure=$build/bench/e2v-measure
floor=$build/bench/e2v-session-floor
for tool in "$program" "$reference" "$generator" "$measure" "$floor"; do
  if [[ ! -x $tool ]]; then
    echo "run_session_bench: $tool is missing; build first:" >&2
    echo "  cmake -S $repo -B $build -DCMAKE_BUILD_TYPE=Release && cmake --build $build -j" >&2
    exit 1
  fi
done

if [[ ${E2V_BENCH_SMOKE:-0} != 0 ]]; then
  rounds=1 words=2000 bigSize=16M
else
  rounds=${E2V_BENCH_ROUNDS:-5} words=${E2V_BENCH_WORDS:-100000} bigSize=${E2V_BENCH_BIG:-1G}
fi
seed=${E2V_BENCH_SEED:-1}

work=$(mktemp -d "${TMPDIR:-/tmp}/e2v-session-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/shipped" "$work/big"
cp "$repo/data/units.dat" "$work/shipped/units.dat"

# Writes a session's standard input: the answers, the words, then "#q".
{
  printf 'n\n'
  "$generator" words "$work/shipped/units.dat" "$words" "$seed"
  printf '#q\n'
} >"$work/plain.in"
{
  printf 'y\ncomposed.txt\n'
  "$generator" words "$work/shipped/units.dat" "$words" "$seed" --word-every 3 --group-every 4
  printf '#q\n'
} >"$work/compose.in"

# Runs PROGRAM once in DIR with INPUT piped in and its output thrown away;
# prints "seconds maxrss_kib status".
measureOnce() {
  local dir=$1 input=$2 prog=$3
  (cd "$dir" && cat "$input" | "$measure" "$work/result" "$prog" >/dev/null)
  awk '{ v[$1] = $2 } END { print v["seconds"], v["maxrss_kib"], v["status"] }' "$work/result"
}

# Prints the median of the numbers on standard input.
median() {
  sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# Runs PROGRAM once in DIR on INPUT; prints a checksum of its standard output
# and of the composed file it wrote, if any.
outputSum() {
  local dir=$1 input=$2 prog=$3
  rm -f "$dir/composed.txt"
  local out
  out=$(cd "$dir" && "$prog" <"$input" | cksum)
  if [[ -f $dir/composed.txt ]]; then out="$out / $(cksum <"$dir/composed.txt")"; fi
  rm -f "$dir/composed.txt"
  echo "$out"
}

# Checks that both builds write the same bytes for INPUT in DIR; exits if not.
checkSame() {
  local dir=$1 input=$2 name=$3
  local a b
  a=$(outputSum "$dir" "$input" "$program")
  b=$(outputSum "$dir" "$input" "$reference")
  if [[ $a != "$b" ]]; then
    echo "run_session_bench: $name: the two builds wrote different bytes ($a vs $b)" >&2
    exit 1
  fi
}

# Times each PROGRAM on INPUT in DIR over the rounds, one round of each in
# turn; prints their median seconds in the order given.
timeSessions() {
  local dir=$1 input=$2
  shift 2
  local i j line seconds status
  local -a times=()
  for ((i = 0; i < rounds; i++)); do
    j=0
    for prog in "$@"; do
      line=$(measureOnce "$dir" "$input" "$prog")
      read -r seconds _ status <<<"$line"
      if [[ $status != 0 ]]; then
        echo "run_session_bench: $prog ended with status $status" >&2
        exit 1
      fi
      times[j]+="$seconds "
      j=$((j + 1))
    done
  done
  local out=()
  for ((j = 0; j < $#; j++)); do
    out+=("$(tr ' ' '\n' <<<"${times[j]}" | grep . | median)")
  done
  echo "${out[*]}"
}

echo "checking that both builds give the same output" >&2
checkSame "$work/shipped" "$work/plain.in" "plain session"
# The compose display repeats the whole composition after every placement,
# so a long session writes gigabytes: its first 3,000 lines are compared.
head -n 3000 "$work/compose.in" >"$work/compose-check.in"
checkSame "$work/shipped" "$work/compose-check.in" "compose session"

results=()
echo "timing the plain session, $rounds rounds of each of the three programs in turn" >&2
read -r fast slow least <<<"$(timeSessions "$work/shipped" "$work/plain.in" "$program" "$reference" "$floor")"
results+=("$(awk -v w="$words" -v a="$fast" -v b="$slow" -v f="$least" 'BEGIN {
  printf "| plain | %d | %.3f | %.0f | %.3f | %.0f | %.2f | %.3f | %.2f |", w, a, w / a, b, w / b, b / a, f, a / f }')")
echo "timing the compose session, $rounds rounds of each of the two builds in turn" >&2
read -r fast slow <<<"$(timeSessions "$work/shipped" "$work/compose.in" "$program" "$reference")"
results+=("$(awk -v w="$words" -v a="$fast" -v b="$slow" 'BEGIN {
  printf "| compose | %d | %.3f | %.0f | %.3f | %.0f | %.2f | | |", w, a, w / a, b, w / b, b / a }')")

# Peak memory: the plain session on the shipped dictionary, and a short
# session on the big generated one.
read -r _ rssShipped _ <<<"$(measureOnce "$work/shipped" "$work/plain.in" "$program")"
read -r _ rssShippedRef _ <<<"$(measureOnce "$work/shipped" "$work/plain.in" "$reference")"

bigBytes=$(awk -v s="$bigSize" 'BEGIN { n = s + 0; u = substr(s, length(s)); 
  if (u == "K") n *= 1024; if (u == "M") n *= 1048576; if (u == "G") n *= 1073741824; print n }')
freeBytes=$(($(df -Pk "$work" | awk 'NR == 2 { print $4 }') * 1024))
memoryRows=()
if ((freeBytes < bigBytes + (512 << 20))); then
  echo "run_session_bench: not enough free space under $work for a $bigSize dictionary; skipped" >&2
else
  echo "generating a $bigSize dictionary" >&2
  "$generator" dict "$work/big/units.dat" "$bigSize" "$seed" >"$work/big.info"
  middleTerm=$(awk '$1 == "middle_term" { print $2 }' "$work/big.info")
  missingTerm=$(awk '$1 == "missing_term" { print $2 }' "$work/big.info")
  printf 'n\n%s\n%s\n#q\n' "$middleTerm" "$missingTerm" >"$work/big.in"
  checkSame "$work/big" "$work/big.in" "$bigSize session"
  for prog in "$program" "$reference"; do
    read -r seconds rss status <<<"$(measureOnce "$work/big" "$work/big.in" "$prog")"
    memoryRows+=("$(awk -v p="$(basename "$prog")" -v s="$bigSize" -v t="$seconds" -v r="$rss" -v b="$bigBytes" 'BEGIN {
      printf "| %s | %s: count, middle term, missing term | %.2f MiB | %.2f s | %.2f GB/s |", p, s, r / 1024, t, 2.5 * b / t / 1e9 }')")
  done
  rm -f "$work/big/units.dat"
fi

echo
echo "Whole sessions piped in, output to /dev/null; medians of $rounds rounds."
echo
echo "| mode | words | english2velorin s | words/s | reference build s | words/s | reference / program | floor s | program / floor |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${results[@]}"
echo
echo "Peak resident memory (getrusage, ru_maxrss)."
echo
echo "| program | run | peak RSS | time | 2.5 × size / time |"
echo "|---|---|---:|---:|---:|"
awk -v a="$rssShipped" -v b="$rssShippedRef" -v w="$words" 'BEGIN {
  printf "| english2velorin | shipped dictionary, %d words, plain | %.2f MiB | | |\n", w, a / 1024
  printf "| english2velorin-reference | shipped dictionary, %d words, plain | %.2f MiB | | |\n", w, b / 1024 }'
if ((${#memoryRows[@]})); then printf '%s\n' "${memoryRows[@]}"; fi
