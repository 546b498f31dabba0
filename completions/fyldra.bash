# bash completion for fyldra
_fyldra() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -m|--min-size|-s|--separator)
      COMPREPLY=()
      return
      ;;
  esac
  if [[ $prev != --argument-file && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--dry-run -h --help --no-brace-output
      -i -q --quiet -V --version -v --verbose --argument-file -m --min-size
      -s --separator' -- "$cur")
    return
  fi
  # One candidate a line, so a name with spaces stays one word; with
  # "filenames" bash quotes what it inserts and marks directories.
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _fyldra fyldra
