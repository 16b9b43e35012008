#!/bin/sh
# Records for `make uninstall` the install that `cmake --install` has just
# made from a build tree:
#   record_install.sh BUILD DESTDIR PREFIX
# Each place installed to (DESTDIR and PREFIX) has one record of its own in
# BUILD/installs/, so that an install elsewhere leaves it alone; installing
# to the same place again brings its record up to date.  A record holds
#   destdir=DESTDIR
#   prefix=PREFIX
#   dir=DIRECTORY          (this package's own, removed when left empty)
#   SHA256  FILE           (one line a file installed, FILE without DESTDIR)
# CMake's install_manifest.txt, which names the files, is taken in and removed.
set -eu
build=$1 destdir=$2 prefix=$3
manifest=$build/install_manifest.txt
[ -f "$manifest" ] || { echo "record_install: $manifest: no such file" >&2; exit 1; }
mkdir -p "$build/installs"

# The record of this place, if there is one, else a new name.
record=""
n=0
for r in "$build"/installs/install-*.txt; do
  [ -f "$r" ] || continue
  if [ "$(sed -n 1,2p "$r")" = "$(printf 'destdir=%s\nprefix=%s' "$destdir" "$prefix")" ]; then
    record=$r
  fi
  n=$((n + 1))
done
if [ -z "$record" ]; then
  while [ -e "$build/installs/install-$n.txt" ]; do n=$((n + 1)); done
  record=$build/installs/install-$n.txt
fi

new=$build/installs/new.txt
{
  printf 'destdir=%s\nprefix=%s\n' "$destdir" "$prefix"
  while IFS= read -r dir; do
    case $dir in
      /*) echo "dir=$dir" ;;
      *) echo "dir=$prefix/$dir" ;;
    esac
  done <"$build/own_directories.txt"
  # CMake ends the manifest's last line without a line end.
  while IFS= read -r file || [ -n "$file" ]; do
    sum=$(cmake -E sha256sum "$destdir$file") || exit 1
    printf '%s  %s\n' "${sum%% *}" "$file"
  done <"$manifest"
  # Files an earlier install put here and this one did not are still ours.
  if [ -f "$record" ]; then
    sed -n '/^[0-9a-f]\{64\}  /p' "$record" | while IFS= read -r line; do
      grep -qxF "${line#*  }" "$manifest" || printf '%s\n' "$line"
    done
  fi
} >"$new"
mv "$new" "$record"
rm -f "$manifest"
echo "-- Recorded in $record for make uninstall"
