# bash completion for zelfwupd-cli: its subcommands and their options, units
# (sim:FOLDER with the folders completed, usb:SERIAL), package folders and
# their zelFWUpd.xml, and the files and folders options take.

# Words that name a subcommand, by the subcommand path before them.
_zelfwupd_cli_subcommands() {
  case $1 in
    "") echo "update package key nand journal mark history sim-unit" ;;
    mark) echo "show clear" ;;
    history) echo "sync" ;;
    package) echo "check sign" ;;
    key) echo "list" ;;
    nand) echo "restore" ;;
    journal) echo "show discard" ;;
    sim-unit) echo "create plug unplug" ;;
  esac
}

# The options of a subcommand path.
_zelfwupd_cli_options() {
  case $1 in
    "") echo "--help -h --version -V" ;;
    update) echo "--package-dir --unit --all --logs --nand-backup --require-signature --json --dry-run --history --help" ;;
    "package check") echo "--package-dir --json --help" ;;
    "package sign") echo "--key --help" ;;
    "nand restore") echo "--unit --from --package-dir --yes --help" ;;
    "mark show" | "mark clear") echo "--unit --help" ;;
    history) echo "--unit --since --outcome --from --history --json --csv --help" ;;
    "history sync") echo "--history --help" ;;
    "journal show" | "journal discard") echo "--unit --help" ;;
    "sim-unit create")
      echo "--model --serial --nand --hdd-size --object-store-size --scan-polls --format-polls --files --help" ;;
    *) echo "--help" ;;
  esac
}

# Package folders, and the zelFWUpd.xml in them.
_zelfwupd_cli_packages() {
  local cur=$1 IFS=$'\n' f
  compopt -o filenames
  COMPREPLY=($(compgen -d -- "$cur"))
  for f in $(compgen -f -- "$cur"); do
    [[ ${f##*/} == zelFWUpd.xml && -f $f ]] && COMPREPLY+=("$f")
  done
}

# A unit: sim: followed by a folder, or usb:.
_zelfwupd_cli_units() {
  local cur=$1 IFS=$'\n' dir
  compopt -o nospace
  if [[ $cur == sim:* ]]; then
    COMPREPLY=()
    for dir in $(compgen -d -- "${cur#sim:}"); do COMPREPLY+=("sim:$dir/"); done
    __ltrim_colon_completions "$cur"
  else
    COMPREPLY=($(compgen -W "sim: usb:" -- "$cur"))
    __ltrim_colon_completions "$cur"
  fi
}

_zelfwupd_cli() {
  local cur prev words cword split
  _init_completion -s -n : || return

  # the subcommand path so far, skipping option values
  local path="" positional=0 i word
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    case $word in
      --package-dir | --unit | --logs | --nand-backup | --key | --from | --model | --serial | \
        --nand | --hdd-size | --object-store-size | --scan-polls | --format-polls | --files)
        ((i++)) ;;
      -*) ;;
      *)
        if [[ " $(_zelfwupd_cli_subcommands "$path") " == *" $word "* ]]; then
          path=${path:+$path }$word
        else
          ((positional++))
        fi
        ;;
    esac
  done

  case $prev in
    --unit) _zelfwupd_cli_units "$cur"; return ;;
    --package-dir | --logs | --files) _filedir -d; return ;;
    --from)
      if [[ $path == history* ]]; then COMPREPLY=($(compgen -W "pc desk" -- "$cur")); else _filedir; fi
      return ;;
    --nand-backup) _filedir; return ;;
    --outcome)
      COMPREPLY=($(compgen -W "running finished finished-undone applied-link-lost failed disconnected refused busy stopped interrupted" -- "$cur"))
      return ;;
    --history | --since) return ;;
    --key) _filedir pem; return ;;
    --model | --serial | --nand | --hdd-size | --object-store-size | --scan-polls | --format-polls)
      return ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_zelfwupd_cli_options "$path")" -- "$cur"))
    return
  fi
  local subcommands
  subcommands=$(_zelfwupd_cli_subcommands "$path")
  if [[ -n $subcommands ]]; then
    COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
    return
  fi
  case $path in
    update | "package check" | "package sign")
      ((positional == 0)) && _zelfwupd_cli_packages "$cur" ;;
    "sim-unit create" | "sim-unit plug" | "sim-unit unplug")
      ((positional == 0)) && _filedir -d ;;
  esac
} &&
  complete -F _zelfwupd_cli zelfwupd-cli
