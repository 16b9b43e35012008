#!/bin/sh
# The program's parts stand in layers, and no include, followed through
# every header it brings in, may reach upwards or sideways into a part that
# is not beneath it.  From the top:
#   dialogue        the translator's dialogue
#   compose         beneath dialogue
#   console         beneath compose: words in, text out, the end signals
#   reader          the reader of Velorin text, on the lookup tool's engines
#   lookup, check   the lookup tool's engines and the checker, each with its
#                   command line, beside each other
#   cli             the programs' command line and standard streams, on its own
#   scan            the token reader, the kernels, the translator's lookup
#   store, edit_distance  beneath lookup and check, each on its own
# The translator's lookup state (scan/dictionary.h) belongs to the
# translator: lookup and check may not reach it.  tools/ holds only the
# tools' mains: they may use reader, lookup, check, cli and scan, but nothing of the
# translator above scan.
# Usage: include_layers.sh SRC_DIR [TOOLS_DIR]
src="$1"
tools="$2"
status=0

# Prints every program header that file (a path) reaches, one per line,
# relative to src.
reached() {
  todo="$1"
  seen=""
  while [ -n "$todo" ]; do
    set -- $todo
    file="$1"
    shift
    todo="$*"
    for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
      # Headers are named from src, or (scanner pieces) beside the file.
      if [ -f "$src/$header" ]; then
        path="$src/$header"
      elif [ -f "$(dirname "$file")/$header" ]; then
        path="$(dirname "$file")/$header"
        header="${path#"$src"/}"
      else
        continue
      fi
      case " $seen " in *" $header "*) continue ;; esac
      seen="$seen $header"
      todo="$todo $path"
      echo "$header"
    done
  done
}

# Checks every file of directory dir (named layer in messages) against the
# forbidden parts (folders, or single headers) given after it.
check() {
  dir="$1"
  layer="$2"
  shift 2
  found=0
  for path in "$dir"/*; do
    [ -f "$path" ] || continue
    found=1
    for header in $(reached "$path"); do
      for forbidden in "$@"; do
        case "$header" in
          "$forbidden" | "$forbidden"/*)
            echo "${path#"$src"/} reaches $header: $layer may not include $forbidden"
            status=1 ;;
        esac
      done
    done
  done
  if [ "$found" = 0 ]; then
    echo "$dir: no such part"
    status=1
  fi
}

check "$src/dialogue" dialogue lookup reader check
check "$src/compose" compose dialogue lookup reader check
check "$src/console" console dialogue compose lookup reader check
check "$src/reader" reader dialogue compose console check scan/dictionary.h
check "$src/lookup" lookup dialogue compose console check reader scan/dictionary.h
check "$src/check" check dialogue compose console lookup reader scan/dictionary.h
check "$src/cli" cli dialogue compose console lookup reader check scan edit_distance store
check "$src/store" store dialogue compose console lookup reader check cli scan edit_distance
check "$src/scan" scan dialogue compose console lookup reader check cli edit_distance store
check "$src/edit_distance" edit_distance dialogue compose console lookup reader check cli scan
if [ -n "$tools" ]; then
  check "$tools" tools dialogue compose console scan/dictionary.h
  # Nothing in tools/ but the mains (and their build and uninstall steps).
  for path in "$tools"/*; do
    case "$path" in
      *.cpp) grep -q '^int main(' "$path" || { echo "$path is not a main"; status=1; } ;;
    esac
  done
fi
exit $status
