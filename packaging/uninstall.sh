#!/bin/sh
# Undoes installs recorded by record_install.sh in a build tree:
#   uninstall.sh BUILD [prefix=PREFIX] [destdir=DESTDIR]
# Each recorded install is removed from where it was put (its own DESTDIR
# and PREFIX, whatever DESTDIR is now); given PREFIX or DESTDIR, only the
# installs made with them.  Only the files the record names are removed,
# and then the package's own directories if that leaves them empty.  When
# any of those files is no longer what was installed (changed, or replaced
# by something else), nothing is removed: one line on standard error, and
# status 1.  A file already gone is passed over.
set -eu
build=$1
shift
wantPrefix="" wantDestdir="" byPrefix=0 byDestdir=0
for arg; do
  case $arg in
    prefix=*) wantPrefix=${arg#prefix=} byPrefix=1 ;;
    destdir=*) wantDestdir=${arg#destdir=} byDestdir=1 ;;
  esac
done

refuse() {
  echo "uninstall: $*" >&2
  exit 1
}

# Sets destdir and prefix from record $1; true when it is one to undo.
isChosen() {
  destdir=$(sed -n 's/^destdir=//p;1q' "$1")
  prefix=$(sed -n '2s/^prefix=//p' "$1")
  { [ $byPrefix = 0 ] || [ "$prefix" = "$wantPrefix" ]; } &&
    { [ $byDestdir = 0 ] || [ "$destdir" = "$wantDestdir" ]; }
}

# The files of record $1, as "SHA256  FILE" lines.
filesOf() {
  sed -n '/^[0-9a-f]\{64\}  /p' "$1"
}

# First every file of every chosen install is checked, so that a refusal
# leaves all of them in place.
chosen=0
for record in "$build"/installs/install-*.txt; do
  [ -f "$record" ] && isChosen "$record" || continue
  chosen=$((chosen + 1))
  filesOf "$record" >"$build/installs/check.txt"
  while IFS= read -r line; do
    path=$destdir${line#*  }
    if [ -L "$path" ] || { [ -e "$path" ] && [ ! -f "$path" ]; }; then
      refuse "$path: not the file that was installed; nothing removed"
    elif [ -e "$path" ]; then
      sum=$(cmake -E sha256sum "$path") || refuse "$path: cannot be read; nothing removed"
      [ "${sum%% *}" = "${line%%  *}" ] || refuse "$path: changed since it was installed; nothing removed"
    fi
  done <"$build/installs/check.txt"
done
rm -f "$build/installs/check.txt"
if [ $chosen = 0 ]; then
  where=
  [ $byPrefix = 0 ] || where=" at $wantPrefix"
  [ $byDestdir = 0 ] || where="$where under DESTDIR=$wantDestdir"
  refuse "nothing installed from $build$where (run make install first)"
fi

for record in "$build"/installs/install-*.txt; do
  [ -f "$record" ] && isChosen "$record" || continue
  filesOf "$record" >"$build/installs/remove.txt"
  while IFS= read -r line; do
    path=$destdir${line#*  }
    if [ -e "$path" ]; then
      rm -f "$path" || refuse "$path: cannot be removed"
      echo "-- Removed $path"
    else
      echo "-- Already gone: $path"
    fi
  done <"$build/installs/remove.txt"
  sed -n 's/^dir=//p' "$record" | while IFS= read -r dir; do
    rmdir "$destdir$dir" 2>/dev/null && echo "-- Removed $destdir$dir/" || :
  done
  rm -f "$record" "$build/installs/remove.txt"
done
rmdir "$build/installs" 2>/dev/null || :
