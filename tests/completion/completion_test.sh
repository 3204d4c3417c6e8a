#!/bin/bash
# Checks the bash completion of sonlink and sonpart.
# Usage: completion_test.sh COMPLETIONS_DIR
set -u
export LC_ALL=C  # sort in byte order, as the expectations are written
source /usr/share/bash-completion/bash_completion
source "$1/sonlink"
source "$1/sonpart"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.mp3 b.mp3 album_SONLINK.mp3 cover.JPG front.png
mkdir d

failures=0
# expect FUNCTION "EXPECTED WORDS" WORD...: completes the last word.
expect() {
  local function=$1 expected=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [[ "$got" != "$expected " ]]; then
    echo "completing '$*': got '$got', expected '$expected '"
    failures=$((failures + 1))
  fi
}

options="--artist --chapters --cover --recursive --sort --title"
letters="-a -ac -av -c -cr -cs -csr -cv -l -lv -r -s -v"
expect _sonlink "--artist --chapters --cover --help --recursive --sort --title --version $letters" \
  sonlink -
expect _sonlink "$options $letters" sonlink out.mp3 -
expect _sonlink "--chapters" sonlink --ch
expect _sonlink "a.mp3 album_SONLINK.mp3 b.mp3 cover.JPG d front.png" sonlink --chapters ""
expect _sonlink "cover.JPG d front.png" sonlink -c --cover ""
expect _sonlink "" sonlink -c --title ""
expect _sonlink "album_SONLINK.mp3 d" sonlink -a --title "My Book" ""
expect _sonlink "album_SONLINK.mp3 d" sonlink -ac ""
expect _sonlink "album_SONLINK.mp3 d" sonlink -l ""
expect _sonlink "album_SONLINK.mp3" sonlink -lv al
expect _sonlink "album_SONLINK.mp3 d" sonlink -a ""
expect _sonlink "a.mp3 album_SONLINK.mp3 b.mp3 cover.JPG d front.png" sonlink -a album_SONLINK.mp3 ""
expect _sonlink "a.mp3 album_SONLINK.mp3 b.mp3 cover.JPG d front.png" sonlink ""
expect _sonpart "--help --rescue --version -d -f -j -n -t" sonpart -
expect _sonpart "--rescue -d -f -j -n -t" sonpart -f -
expect _sonpart "d" sonpart -d ""
expect _sonpart "" sonpart -n ""
expect _sonpart "album_SONLINK.mp3 d" sonpart ""
[[ $failures -eq 0 ]] && echo "completion works"
exit $failures
