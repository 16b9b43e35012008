# Bash completion for the English2Velorin tools, built from bash's own
# builtins alone (no bash-completion helpers needed).  Each tool's file is
# this shared part followed by the tool's own table:
#   _english2velorin_options[TOOL]       its options, blank-separated
#   _english2velorin_file_options[TOOL]  those of them whose value is a file
#   _english2velorin_operands[TOOL]      "files" when its operands are files
# and its registration, `complete -F _english2velorin_complete TOOL`.
declare -gA _english2velorin_options _english2velorin_file_options _english2velorin_operands

# Sets COMPREPLY to the completions of word COMP_CWORD of COMP_WORDS, for the
# tool named (as bash calls it) by $1: an option, a file after an option that
# takes one, or an operand.
_english2velorin_complete() {
  local tool=${1##*/}
  local cur=${COMP_WORDS[COMP_CWORD]} prev='' i
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  # bash splits "--dictionary=FILE" at the "=" (COMP_WORDBREAKS), so the
  # option is the word before the "=".
  if [[ $cur == "=" ]]; then
    cur=
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local -a fileOptions=(${_english2velorin_file_options[$tool]})
  local takesFile=0
  for i in "${fileOptions[@]}"; do
    [[ $prev == "$i" ]] && takesFile=1
  done
  # After "--" every word is an operand, even one starting with "-".
  local ended=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == "--" ]] && ended=1
  done
  if ((takesFile)) || { [[ ${_english2velorin_operands[$tool]} == files ]] && [[ $ended == 1 || $cur != -* ]]; }; then
    # Directories get their "/" and odd names their quoting.
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$cur"))
  elif ((!ended)) && [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${_english2velorin_options[$tool]}" -- "$cur"))
  fi
  return 0
}
