#!/bin/sh
# The subsystems stand in layers: the dialogue on top, compose and the
# dictionary below it, the console and the shared state beneath all.  No
# include, followed through every header it brings in, may reach upwards:
#   src/compose     may not reach src/dialogue
#   src/dictionary  may not reach src/dialogue or src/compose
#   src/console     may not reach src/dialogue, src/compose or src/dictionary
#   src/shared      may include nothing of the program at all
# Usage: include_layers.sh SRC_DIR
src="$1"
status=0

# Prints every program header that file reaches, one per line, relative to src.
reached() {
  todo="$1"
  seen=""
  while [ -n "$todo" ]; do
    set -- $todo
    file="$1"
    shift
    todo="$*"
    for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$src/$file"); do
      # Headers are named from src, or (scanner pieces) beside the file.
      [ -f "$src/$header" ] || header="$(dirname "$file")/$header"
      [ -f "$src/$header" ] || continue
      case " $seen " in *" $header "*) continue ;; esac
      seen="$seen $header"
      todo="$todo $header"
      echo "$header"
    done
  done
}

check() {
  layer="$1"
  shift
  for path in "$src/$layer"/*; do
    [ -f "$path" ] || continue
    file="${path#"$src"/}"
    for header in $(reached "$file"); do
      for forbidden in "$@"; do
        case "$header" in
          "$forbidden"/*)
            echo "$file reaches $header: $layer may not include from $forbidden"
            status=1 ;;
        esac
      done
    done
  done
}

check compose dialogue
check dictionary dialogue compose
check console dialogue compose dictionary
check shared dialogue compose dictionary console
exit $status
