#!/usr/bin/env bash
# completion_test.sh COMPLETION_DIR [NASTRO]: the bash completion offers subcommands,
# options, format names and tapes or .prg files by extension; the zsh one parses (skipped,
# exit 77, when zsh is not installed). Given the built command, both offer exactly the
# subcommands and long options its parser has (as its help lists them), and zsh describes
# each subcommand as the parser does.
set -euo pipefail
export LC_ALL=C
completion_dir=$1
nastro=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
cd "$work/files"
mkdir folder
touch a.tap b.WAV c.flac d.prg notes.txt e.D64 f.mp3 g.Ogg

# The parser's side, from the built command's help: "SUBCOMMAND description" lines, and
# "SUBCOMMAND --option" lines (SUBCOMMAND "-" for the top level).
if [[ $nastro ]]; then
  "$nastro" --help | sed -n '/^Subcommands:$/,/^$/p' | sed -n 's/^  \([a-z][a-z]*\)  *\(.*\)$/\1 \2/p' \
    >parser_subcommands
  long_options() { sed -n 's/^  \(-[a-zA-Z],\)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p'; }
  {
    "$nastro" --help | long_options | sed 's/^/- /'
    while read -r name _; do
      "$nastro" "$name" --help | long_options | sed "s/^/$name /"
    done <parser_subcommands
  } | grep -v -- ' --plugins$' | sort >parser_options
  [[ -s parser_subcommands && -s parser_options ]] || { echo "nothing read from $nastro"; exit 1; }
fi

# The completion asks the command for its format names: the built one where there is one,
# else a stand-in that prints the table `nastro formats` prints.
if [[ $nastro ]]; then
  PATH=$(dirname "$nastro"):$PATH
else
  mkdir "$work/bin"
  printf '%s\n' '#!/bin/sh' 'printf "FORMAT FILE CAPTION\nchiocciola tl_alder.so C\ncom64 tl_birch.so C\nmagnifici tl_cedar.so C\npoke tl_larch.so C\nstandard tl_maple.so C\nplug-ins in x\n"' >"$work/bin/nastro"
  chmod +x "$work/bin/nastro"
  PATH=$work/bin:$PATH
fi
export PATH

bash --norc --noprofile -c '
  set -u
  source "$1/nastro.bash"
  declare -F _nastro >/dev/null || { echo "no _nastro function"; exit 1; }
  complete -p nastro | grep -q -- "-F _nastro" || { echo "nastro has no completion"; exit 1; }
  failures=0
  # expect "WORDS..." "REPLIES...": completes the last word, sorted replies compared.
  expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _nastro
    local got
    got=$(printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " ")
    if [[ $got != "$2" ]]; then
      echo "\"$1\": expected \"$2\", got \"$got\""
      failures=$((failures + 1))
    fi
  }
  expect "nastro " "extract formats help info make record serve tap"
  expect "nastro --plugins folder f" "formats"
  expect "nastro --vers" "--version"
  expect "nastro info t.tap --fi" "--files"
  expect "nastro extract --f" "--flat --force --format"
  expect "nastro extract --format c" "chiocciola com64 cyberload"
  expect "nastro extract -f com64,ma" "com64,magnifici"
  expect "nastro extract -f a" "auto"
  expect "nastro make --format a" ""
  expect "nastro extract " "a.tap b.WAV c.flac f.mp3 folder g.Ogg"
  expect "nastro info " "a.tap b.WAV c.flac f.mp3 folder g.Ogg"
  expect "nastro make " "d.prg folder"
  expect "nastro make d.prg -o " "a.tap b.WAV c.flac folder"
  expect "nastro extract a.tap -o " "folder"
  expect "nastro make --wave r" "rounded"
  expect "nastro extract --im" "--image --image-only"
  expect "nastro extract a.tap --image " "e.D64 folder"
  expect "nastro tap --c" "--channel --clean --clock"
  expect "nastro tap b.WAV -o " "a.tap folder"
  expect "nastro serve --" "--help --open --plugins --port"
  expect "nastro help e" "extract"
  expect "nastro record --s" "--speed --stop-after"
  exit $((failures > 0))
' bash "$completion_dir"
echo "bash completion: ok"

# What the bash completion offers after "nastro --" and "nastro SUBCOMMAND --", as
# parser_options lists them.
if [[ $nastro ]]; then
  bash --norc --noprofile -c '
    source "$1/nastro.bash"
    offered() {
      COMP_WORDS=(nastro "$@" --)
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMPREPLY=()
      _nastro
      printf "%s\n" "${COMPREPLY[@]}"
    }
    offered | sed "s/^/- /"
    while read -r name _; do offered "$name" | sed "s/^/$name /"; done <parser_subcommands
    COMP_WORDS=(nastro "")
    COMP_CWORD=1
    COMPREPLY=()
    _nastro
    printf "%s\n" "${COMPREPLY[@]}" >bash_subcommands
  ' bash "$completion_dir" | grep -v -- ' --plugins$' | sort >bash_options
  if ! diff -u parser_options bash_options; then
    echo "bash completion: options differ from the parser's (- parser, + completion)"
    exit 1
  fi
  if ! diff -u <(cut -d" " -f1 parser_subcommands | sort) <(sort bash_subcommands); then
    echo "bash completion: subcommands differ from the parser's"
    exit 1
  fi
  echo "bash completion: the parser's subcommands and options"
fi

if ! command -v zsh >/dev/null; then
  echo "zsh not installed: zsh completion not checked"
  exit 77
fi
zsh -n "$completion_dir/_nastro"
head -n 1 "$completion_dir/_nastro" | grep -qx '#compdef nastro'
echo "zsh completion: parses"
[[ $nastro ]] || exit 0

# zsh's completion system cannot run outside an interactive shell, so its functions are
# stood in for: _arguments records the option specs it is given, under the subcommand
# they are for, and for the top level sets the state and words the real one would;
# _describe records the subcommands offered.
zsh -f -c '
  _arguments() {
    local who=- spec
    [[ $1 == -C ]] || who=$words[1]
    for spec in "$@"; do print -r -- "$who $spec"; done >>zsh_specs
    [[ $1 == -C ]] && state=$next_state && words=($next_words)
    return 0
  }
  _describe() { print -rl -- "${(@P)argv[-1]}" >zsh_subcommands; }
  _files() { :; }
  _directories() { :; }
  _values() { :; }
  next_state=
  source "$1/_nastro"
  : >zsh_specs
  next_state=command _nastro
  for name in ${(f)"$(cut -d" " -f1 parser_subcommands)"}; do
    next_state=argument next_words=($name) _nastro
  done
' zsh "$completion_dir"
# "(excluded)--option[description]:value" specs, as "SUBCOMMAND --option".
sed -n -E 's/^([^ ]+) (\([^)]*\))?(--[a-z][a-z-]*).*/\1 \3/p' zsh_specs |
  grep -v -- ' --plugins$' | sort -u >zsh_options
if ! diff -u parser_options zsh_options; then
  echo "zsh completion: options differ from the parser's (- parser, + completion)"
  exit 1
fi
# Each subcommand described as its help describes it, the first letter made small.
parser_described=$(while read -r name description; do
  printf '%s:%s\n' "$name" "${description,}"
done <parser_subcommands | sort)
if ! diff -u <(echo "$parser_described") <(sort zsh_subcommands); then
  echo "zsh completion: subcommands differ from the parser's"
  exit 1
fi
echo "zsh completion: the parser's subcommands, descriptions and options"
