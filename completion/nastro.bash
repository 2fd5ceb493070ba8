# bash completion for nastro: subcommands, their options, tapes and .prg files by
# extension, and the format names. Installed as share/bash-completion/completions/nastro;
# to try it from the sources: source completion/nastro.bash

# The format names, asked of the command itself (`nastro formats`, first column of each
# plug-in's line), so that they are the ones it knows.
_nastro_formats() {
  "${COMP_WORDS[0]}" formats 2>/dev/null | awk 'NR > 1 && $2 ~ /[.]so$/ { print $1 }'
}
# Tapes: TAP files and the recordings libsndfile reads (MP3 and OGG as well as WAV and FLAC).
_nastro_tape_extensions="tap wav flac mp3 ogg aif aiff"
_nastro_subcommands="extract record info make tap formats serve help"

# Files whose extension is one of the arguments (any case), and folders to walk into.
_nastro_files() {
  local IFS=$'\n' item extension lower
  compopt -o filenames 2>/dev/null
  for item in $(compgen -f -- "$cur"); do
    if [[ -d $item ]]; then
      COMPREPLY+=("$item")
      continue
    fi
    lower=${item,,}
    for extension; do
      if [[ $lower == *."$extension" ]]; then
        COMPREPLY+=("$item")
        break
      fi
    done
  done
}

_nastro_folders() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  COMPREPLY+=($(compgen -d -- "$cur"))
}

# A format name, or for extract a comma-separated list of them: completes the last one.
_nastro_format_list() {
  local names=$1 done_part="" last=$cur
  if [[ $cur == *,* ]]; then
    done_part=${cur%,*},
    last=${cur##*,}
  fi
  local name
  for name in $(compgen -W "$names" -- "$last"); do
    COMPREPLY+=("$done_part$name")
  done
  [[ ${#COMPREPLY[@]} -eq 1 && $done_part ]] && compopt -o nospace 2>/dev/null
}

_nastro() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # The subcommand: the first word that is neither an option nor the folder of --plugins.
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --plugins) ((i++)) ;;
      -*) ;;
      *)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done

  # Values of options first.
  case $command:$prev in
    *:--plugins) _nastro_folders; return ;;
    extract:-o | extract:--output) _nastro_folders; return ;;
    extract:-f | extract:--format) _nastro_format_list "$(_nastro_formats) auto"; return ;;
    extract:--speed | tap:--speed) COMPREPLY=($(compgen -W "auto 1" -- "$cur")); return ;;
    extract:--image) _nastro_files d64 t64; return ;;
    record:-o | record:--output) _nastro_folders; return ;;
    record:-f | record:--format) _nastro_format_list "$(_nastro_formats) auto"; return ;;
    record:--speed) COMPREPLY=($(compgen -W "auto 1" -- "$cur")); return ;;
    record:--flac) _nastro_files flac; return ;;
    record:--rate) COMPREPLY=($(compgen -W "44100 48000 96000" -- "$cur")); return ;;
    record:--device | record:--duration | record:--stop-after) return ;;
    tap:-o | tap:--output) _nastro_files tap; return ;;
    tap:-f | tap:--format) _nastro_format_list "$(_nastro_formats) auto"; return ;;
    tap:--clock) COMPREPLY=($(compgen -W "985248 1022730 1023440" -- "$cur")); return ;;
    make:-f | make:--format) _nastro_format_list "$(_nastro_formats)"; return ;;
    make:-o | make:--output) _nastro_files tap wav flac; return ;;
    make:--wave) COMPREPLY=($(compgen -W "square rounded" -- "$cur")); return ;;
    make:--rate) COMPREPLY=($(compgen -W "44100 48000 22050" -- "$cur")); return ;;
    info:--svg) _nastro_files svg; return ;;
    serve:--port | *:--channel | *:--jobs | *:-j | make:--name) return ;;
  esac

  local options
  case $command in
    "") options="--help --version --verbose --quiet --plugins" ;;
    extract) options="--output --format --speed --json --jobs --force --flat --skip-existing --image --image-only --channel --invert --no-invert --plugins --help" ;;
    record) options="--list-devices --device --rate --channel --duration --stop-after --output --flac --format --speed --json --force --plugins --help" ;;
    tap) options="--output --clean --ntsc --clock --format --speed --force --channel --invert --no-invert --plugins --help" ;;
    info) options="--svg --files --json --force --channel --invert --no-invert --plugins --help" ;;
    make) options="--format --output --name --rate --wave --force --plugins --help" ;;
    serve) options="--port --open --plugins --help" ;;
    *) options="--plugins --help" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  case $command in
    "") COMPREPLY=($(compgen -W "$_nastro_subcommands" -- "$cur")) ;;
    extract | info | tap) _nastro_files $_nastro_tape_extensions ;;
    make) _nastro_files prg ;;
    help) COMPREPLY=($(compgen -W "$_nastro_subcommands" -- "$cur")) ;;
  esac
}

complete -F _nastro nastro
