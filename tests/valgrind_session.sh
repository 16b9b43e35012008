#!/bin/sh
# Runs a sample session of each mode on the shipped dictionary under
# valgrind's memcheck: any memory error or definite or indirect leak fails.
#   valgrind_session.sh PROGRAM DICTIONARY SANITIZED
# Exits 77 (skipped) where valgrind is missing or the build is sanitized:
# valgrind cannot run a program built with AddressSanitizer.
program=$1
dictionary=$2
sanitized=$3

if [ "$sanitized" = 1 ]; then
  echo "SKIPPED: this build uses the sanitizers; valgrind runs only in an ordinary build"
  exit 77
fi
if ! command -v valgrind >/dev/null 2>&1; then
  echo "SKIPPED: valgrind is not installed (apt-get install valgrind)"
  exit 77
fi

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cp "$dictionary" "$dir/units.dat" || exit 1
cd "$dir" || exit 1
farewell='Thank you for using English2Velorin. Goodbye.'
failed=0

# Runs one session (name, typed input) under memcheck; returns nothing.
runSession() {
  printf '%s' "$2" | valgrind -q --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --log-file="$dir/$1.valgrind" \
    "$program" >"$dir/$1.out" 2>"$dir/$1.err"
  status=$?
  if [ "$status" -ne 0 ] || [ -s "$dir/$1.valgrind" ] || [ -s "$dir/$1.err" ] ||
     [ "$(tail -c ${#farewell} "$dir/$1.out")" != "$farewell" ]; then
    echo "FAILED: $1 session (exit status $status)"
    echo "--- valgrind:"; cat "$dir/$1.valgrind"
    echo "--- standard error:"; cat "$dir/$1.err"
    echo "--- last lines of standard output:"; tail -n 5 "$dir/$1.out"; echo
    failed=1
  else
    echo "ok: $1 session"
  fi
}

runSession plain 'n
cat dog horse #h bank
#w #g the #Q
#q
'
runSession compose 'y
out.txt
the cat #w which dog #w #g not house #g bank river #h horse
#q
'
if [ ! -s out.txt ]; then
  echo "FAILED: the compose session wrote no composition to out.txt"
  failed=1
fi
exit $failed
