#!/usr/bin/env bash
# completion_test.sh COMPLETION_DIR: the bash completion offers subcommands, options,
# format names and tapes or .prg files by extension; the zsh one parses (skipped, exit 77,
# when zsh is not installed).
set -euo pipefail
export LC_ALL=C
completion_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir folder
touch a.tap b.WAV c.flac d.prg notes.txt e.D64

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
  expect "nastro " "extract formats info make serve tap"
  expect "nastro --plugins folder f" "formats"
  expect "nastro --vers" "--version"
  expect "nastro info t.tap --fi" "--files"
  expect "nastro extract --f" "--flat --force --format"
  expect "nastro extract --format c" "chiocciola com64"
  expect "nastro extract -f com64,ma" "com64,magnifici"
  expect "nastro extract -f a" "auto"
  expect "nastro make --format a" ""
  expect "nastro extract " "a.tap b.WAV c.flac folder"
  expect "nastro info " "a.tap b.WAV c.flac folder"
  expect "nastro make " "d.prg folder"
  expect "nastro make d.prg -o " "a.tap b.WAV c.flac folder"
  expect "nastro extract a.tap -o " "folder"
  expect "nastro make --wave r" "rounded"
  expect "nastro extract --im" "--image --image-only"
  expect "nastro extract a.tap --image " "e.D64 folder"
  expect "nastro tap --c" "--channel --clean --clock"
  expect "nastro tap b.WAV -o " "a.tap folder"
  exit $((failures > 0))
' bash "$completion_dir"
echo "bash completion: ok"

if ! command -v zsh >/dev/null; then
  echo "zsh not installed: zsh completion not checked"
  exit 77
fi
zsh -n "$completion_dir/_nastro"
head -n 1 "$completion_dir/_nastro" | grep -qx '#compdef nastro'
echo "zsh completion: parses"
