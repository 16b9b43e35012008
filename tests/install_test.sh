#!/bin/sh
# The installed layout, through the Makefile as a user runs it.
#   install_test.sh install|package SOURCE TREE CXX BUILT-PROGRAM [CPACK]
# TREE is a build tree of its own, configured as on a machine without
# GoogleTest and Google Benchmark.
#   install: `make install PREFIX=... DESTDIR=...` into a scratch root, the
#            layout and the installed programs checked; a second place
#            installed to twice; then `make uninstall` must take each
#            install away from where it was put and nothing else, and
#            refuse when an installed file has changed.  Last, `make test`
#            in TREE must end by saying that the main suites were left out.
#   package: `make package`, the .deb's fields and lintian's verdict, then
#            its contents unpacked with `dpkg-deb -x` into a scratch root and
#            checked the same way.
# The files expected are read from the install itself (the files found
# under the prefix, or in the package): each program must be one of those
# named below, each has its manual page, every page in man/ is installed
# compressed and decompresses to its source, the sample dictionary is
# installed byte for byte, the changelog's last entry is this version's,
# each tool with a file in completion/ has its bash completion, which
# completes as the cases below say, and the installed translator started
# beside a copy of the installed sample writes exactly what the built one
# writes.
set -eu
step=$1 source=$2 tree=$3 cxx=$4 built=$5 cpack=${6:-cpack}

# The programs the package holds.
programs="english2velorin english2velorin-check english2velorin-lookup english2velorin-read"

# The tree is built by a make of its own, not by the one that runs the tests.
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/e2v-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

version=$(sed -n 's/^project(English2Velorin VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"

flags="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"
flags="$flags -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$cxx"
# Runs a Makefile target in the source tree on TREE (the variables after it
# override the defaults); its standard output goes to log, its standard
# error to err.
tryMake() {
  make -C "$source" --no-print-directory BUILD="$tree" JOBS=2 CMAKE_FLAGS="$flags" "$@" \
    >"$scratch/log" 2>"$scratch/err"
}
runMake() {
  tryMake "$@" || { cat "$scratch/log" "$scratch/err" >&2; fail "make $1"; }
}

# Every file under directory $1 with its checksum, one a line.
snapshot() {
  (cd "$1" && find . -type f -exec cksum {} + | sort)
}

# Writes the files an install puts under its prefix, one path a line
# relative to the prefix.
expectedFiles() {
  for p in $programs; do
    echo "bin/$p"
    echo "share/man/man1/$p.1.gz"
  done
  for page in "$source"/man/*.[1-9]; do
    name=$(basename "$page")
    echo "share/man/man${name##*.}/$name.gz"
  done
  for tool in "$source"/completion/english2velorin*; do
    echo "share/bash-completion/completions/$(basename "$tool")"
  done
  echo "share/english2velorin/units.dat"
  echo "share/doc/english2velorin/copyright"
  echo "share/doc/english2velorin/changelog.gz"
}

# The completion cases: the tool, "|", the words of its command line (shell
# words; the last is the one completed), "|", the completions expected,
# sorted.  They run in a directory that holds units.dat, u2.dat, -n.dat and
# the directory usub.
completionCases='english2velorin-lookup|english2velorin-lookup --d|--dictionary
english2velorin-lookup|english2velorin-lookup -|--dictionary --help --reverse --suggest --version -d -h -r -s
english2velorin-lookup|english2velorin-lookup -r -d u|u2.dat units.dat usub
english2velorin-lookup|english2velorin-lookup --dictionary ""|-n.dat u2.dat units.dat usub
english2velorin-lookup|english2velorin-lookup --dictionary = u|u2.dat units.dat usub
english2velorin-lookup|english2velorin-lookup -d units.dat u|
english2velorin-lookup|english2velorin-lookup -- -|
english2velorin-check|english2velorin-check -|--help --version -h
english2velorin-check|english2velorin-check --v|--version
english2velorin-check|/usr/bin/english2velorin-check -- units.dat u|u2.dat units.dat usub
english2velorin-check|english2velorin-check -- -|-n.dat
english2velorin-read|english2velorin-read -|--all --dictionary --help --json --version -a -d -h -j
english2velorin-read|english2velorin-read -j -d u|u2.dat units.dat usub
english2velorin-read|english2velorin-read -a u|u2.dat units.dat usub'

# Sources each installed completion file on its own in bash, inside a
# function as bash-completion's loader does, and runs the cases above.
checkCompletion() {
  dir=$1
  command -v bash >/dev/null 2>&1 || { echo "bash is not installed: the completion is not tried"; return 0; }
  mkdir "$scratch/complete" "$scratch/complete/usub"
  touch "$scratch/complete/units.dat" "$scratch/complete/u2.dat" "$scratch/complete/-n.dat"
  for file in "$dir"/*; do
    tool=$(basename "$file")
    out=$(cd "$scratch/complete" && bash -c 'load() { . "$1"; }; load "$1"; complete -p "$2"' sh "$file" "$tool") ||
      fail "completion file $tool does not register $tool: $out"
  done
  printf '%s\n' "$completionCases" | while IFS='|' read -r tool words expected; do
    got=$(cd "$scratch/complete" && bash -c '
      load() { . "$1"; }; load "$1"
      eval "COMP_WORDS=($2)"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      _english2velorin_complete "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      for word in "${COMPREPLY[@]}"; do echo "$word"; done | LC_ALL=C sort | tr "\n" " "' sh "$dir/$tool" "$words") ||
      fail "completing $words"
    [ "$got" = "${expected:+$expected }" ] || fail "completing '$words' gave '$got', not '$expected'"
  done
  rm -rf "$scratch/complete"
}

# Checks the files under root/prefix; files.txt lists them, one path a line
# relative to root/prefix.
checkLayout() {
  root=$1 prefix=$2 files=$3
  base="$root$prefix"
  expectedFiles | sort -u >"$scratch/expected.txt"
  sort "$files" -o "$files"
  diff "$scratch/expected.txt" "$files" >&2 || fail "installed files (<: expected, >: installed)"

  for p in $programs; do
    [ -x "$base/bin/$p" ] || fail "$base/bin/$p is not executable"
  done
  for page in "$source"/man/*.[1-9]; do
    name=$(basename "$page")
    gzip -dc "$base/share/man/man${name##*.}/$name.gz" | cmp "$page" - >&2 || fail "manual page $name"
  done
  sample="$base/share/english2velorin/units.dat"
  cmp "$source/data/units.dat" "$sample" >&2 || fail "sample dictionary"
  entry=$(gzip -dc "$base/share/doc/english2velorin/changelog.gz" | sed -n '1s/^english2velorin (\([^)]*\)) .*/\1/p')
  [ "$entry" = "$version" ] || fail "the changelog's last entry is for version '$entry', not $version"
  checkCompletion "$base/share/bash-completion/completions"

  # The installed checker finds nothing in the installed sample.
  out=$("$base/bin/english2velorin-check" "$sample" 2>&1) || fail "installed checker: $out"
  [ -z "$out" ] || fail "installed checker reports: $out"

  # The installed lookup finds a term of the installed sample.
  out=$("$base/bin/english2velorin-lookup" -d "$sample" water 2>&1) || fail "installed lookup: $out"
  printf '%s\n' "$out" | grep -qx 'water	[^	]*	[^	]*' || fail "installed lookup printed: $out"

  # Started as the README says, beside a copy of the installed sample.
  session="n water bank xyzzy #h #q"
  for where in installed built; do
    mkdir -p "$scratch/$where"
    cp "$sample" "$scratch/$where/units.dat"
  done
  program="$base/bin/english2velorin"
  (cd "$scratch/installed" && echo "$session" | "$program" >out) || fail "installed translator's status"
  (cd "$scratch/built" && echo "$session" | "$built" >out) || fail "built translator's status"
  cmp "$scratch/built/out" "$scratch/installed/out" >&2 || fail "installed translator's output"
  grep -q 'Goodbye\.$' "$scratch/installed/out" || fail "installed translator did not say goodbye"
  rm -rf "$scratch/installed" "$scratch/built"
}

case $step in
install)
  prefix=$scratch/usr stage=$scratch/stage home=$scratch/home
  runMake install PREFIX="$prefix" DESTDIR="$stage"
  # The configure step says in one line each what is missing.
  for missing in "GoogleTest not found: " "Google Benchmark not found: "; do
    [ "$(grep -c "^$missing" "$scratch/err")" = 1 ] || { cat "$scratch/err" >&2; fail "no notice '$missing'"; }
  done
  other=$(cd "$stage" && find . -type f ! -path ".$prefix/*")
  [ -z "$other" ] || fail "installed outside $prefix: $other"
  (cd "$stage$prefix" && find . -type f | sed 's|^\./||') >"$scratch/files.txt"
  checkLayout "$stage" "$prefix" "$scratch/files.txt"

  # The same files where an uninstall that forgot the DESTDIR would find
  # them (as a package would have put them there), and a second place,
  # installed to twice in a row, with a file of someone else's beside.  The
  # first time its pages go to man/, which the second install leaves.
  mkdir -p "$prefix"
  cp -R "$stage$prefix/." "$prefix"
  before=$(snapshot "$prefix")
  runMake install PREFIX="$home" CMAKE_FLAGS="$flags -DCMAKE_INSTALL_MANDIR=man"
  runMake install PREFIX="$home" CMAKE_FLAGS="$flags -DCMAKE_INSTALL_MANDIR=share/man"
  echo keep >"$home/bin/other"
  { expectedFiles; expectedFiles | sed -n 's|^share/man/|man/|p'; } >"$scratch/expected.txt"
  echo bin/other >>"$scratch/expected.txt"
  sort -u "$scratch/expected.txt" -o "$scratch/expected.txt"
  (cd "$home" && find . -type f | sed 's|^\./||' | sort) | diff "$scratch/expected.txt" - >&2 ||
    fail "files of the second install"

  # Without DESTDIR, the staged install goes from under the stage, its data
  # directory with it, and the copies outside stay.
  runMake uninstall PREFIX="$prefix"
  left=$(cd "$stage" && find . -type f)
  [ -z "$left" ] || fail "left in the stage: $left"
  [ ! -e "$stage$prefix/share/english2velorin" ] || fail "the staged data directory is left"
  [ "$(snapshot "$prefix")" = "$before" ] || fail "uninstalling the staged install changed $prefix"

  # A file that changed since: refused in one line, nothing removed.
  changed="$home/bin/english2velorin-check"
  cp "$changed" "$scratch/saved"
  echo >>"$changed"
  installed=$(snapshot "$home")
  ! tryMake uninstall || fail "uninstall with a changed file succeeded"
  grep -v '^make\(\[[0-9]*\]\)\{0,1\}: ' "$scratch/err" >"$scratch/said" || :
  [ "$(wc -l <"$scratch/said")" = 1 ] && grep -qF "$changed" "$scratch/said" ||
    { cat "$scratch/err" >&2; fail "the refusal is not one line naming $changed"; }
  [ "$(snapshot "$home")" = "$installed" ] || fail "a refused uninstall removed files"
  cp "$scratch/saved" "$changed"

  # Undone at last, the first install's pages too: only someone else's file
  # is left, and nothing more to uninstall.
  runMake uninstall
  left=$(cd "$home" && find . -type f)
  [ "$left" = ./bin/other ] || fail "left after uninstall: $left"
  for dir in share/english2velorin share/doc/english2velorin; do
    [ ! -e "$home/$dir" ] || fail "$home/$dir is left"
  done
  [ "$(snapshot "$prefix")" = "$before" ] || fail "uninstall changed $prefix"
  ! tryMake uninstall || fail "a second uninstall found something to remove"

  # This tree has no GoogleTest: make test says so in its last line.
  runMake test CTEST_FLAGS="-R include_layers"
  last=$(tail -n 1 "$scratch/log")
  case $last in
    "*** NOT A FULL TEST RUN: the unit and end-to-end suites were left out, because GoogleTest was not found"*) ;;
    *) cat "$scratch/log" >&2; fail "make test without GoogleTest ended with: $last" ;;
  esac
  ;;
package)
  command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is not installed"; exit 77; }
  command -v "$cpack" >/dev/null 2>&1 || { echo "cpack is not installed"; exit 77; }
  rm -f "$tree"/*.deb
  runMake package
  [ ! -e "$tree/install_manifest.txt" ] || fail "the package replaced the install manifest"
  set -- "$tree"/english2velorin_*.deb
  [ $# = 1 ] && [ -f "$1" ] || fail "no single package in $tree: $*"
  deb=$1
  [ "$(dpkg-deb -f "$deb" Package)" = english2velorin ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
  dpkg-deb -f "$deb" Description | grep -q 'translator from English into Velorin' || fail "description"
  # Nothing is needed beside the C and C++ runtime libraries.
  depends=$(dpkg-deb -f "$deb" Depends)
  [ -n "$depends" ] || fail "no dependencies recorded"
  echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ *(.*//' | while read -r dep; do
    case $dep in
      libc6|libstdc++6|libgcc-s1) ;;
      *) fail "unexpected dependency $dep in: $depends" ;;
    esac
  done
  # Debian's checks of a package find nothing to warn of.
  if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 || { cat "$scratch/lintian" >&2; fail "lintian"; }
  else
    echo "lintian is not installed: the package is not linted"
  fi
  root="$scratch/root"
  dpkg-deb -x "$deb" "$root"
  (cd "$root/usr" && find . -type f | sed 's|^\./||') >"$scratch/files.txt"
  other=$(cd "$root" && find . -type f ! -path './usr/*')
  [ -z "$other" ] || fail "files outside /usr: $other"
  checkLayout "$root" /usr "$scratch/files.txt"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
echo "ok: $step"
