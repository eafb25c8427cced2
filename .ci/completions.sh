#!/usr/bin/env bash
# Checks the installed shell completions of every program in completions/:
#
#   .ci/completions.sh PREFIX ZSH_FOLDER
#
# PREFIX is where they were installed (a cmake --install prefix, or /usr for
# the .deb), ZSH_FOLDER the zsh folder under PREFIX/share/zsh
# (site-functions, or vendor-completions for the .deb). For each program:
# the three files are there; bash offers exactly the program's switches for
# "-", fish the same, zsh reads its file and compinit registers it; after
# "--" (tarvel-info) no switch is offered. When the program itself is
# installed under PREFIX, its usage text names every switch completed.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$1
zsh_folder=$2
share=$prefix/share

fail() {
  echo "completion check failed: $*" >&2
  exit 1
}

# The switches each program takes, as its command line gives them; bash
# offers "--" as well where the program takes it.
declare -A switches=([tarvel]="-d -h -r" [tarvel-info]="-r --help --version")
declare -A bash_extra=([tarvel]="" [tarvel-info]="--")
declare -A after_double_dash=([tarvel]=paths-and-switches [tarvel-info]=paths)

stand_ins=$(mktemp -d)
trap 'rm -rf "$stand_ins"' EXIT

sorted_words() { tr ' ' '\n' | sed '/^$/d' | sort; }

programs=()
for file in completions/bash/*; do programs+=("${file##*/}"); done
((${#programs[@]} > 0)) || fail "no completion in completions/bash"

for program in "${programs[@]}"; do
  [[ -n ${switches[$program]:-} ]] || fail "$program: this script does not know its switches; add them above"
  bash_file=$share/bash-completion/completions/$program
  fish_file=$share/fish/vendor_completions.d/$program.fish
  zsh_file=$share/zsh/$zsh_folder/_$program
  for file in "$bash_file" "$fish_file" "$zsh_file"; do
    [[ -f $file ]] || fail "$program: $file is not installed"
  done
  expected=$(sorted_words <<<"${switches[$program]}")
  expected_bash=$(sorted_words <<<"${switches[$program]} ${bash_extra[$program]}")

  # bash: the function the file registers, called as readline would.
  offered=$(bash -c '
      source "$1"
      registration=$(complete -p "$2") || exit 3
      function=$(sed -n "s/.* -F \([^ ]*\) .*/\1/p" <<<"$registration")
      shift 2
      COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
      "$function"
      printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_file" "$program" "$program" -) || fail "$program: bash cannot load $bash_file"
  [[ $(sorted_words <<<"$offered") == "$expected_bash" ]] ||
    fail "$program: bash offers '$(echo $offered)' for '-', not '${switches[$program]} ${bash_extra[$program]}'"
  offered=$(bash -c 'source "$1"; COMP_WORDS=("$2" "$3" "$4"); COMP_CWORD=2; COMPREPLY=()
                     $(complete -p "$2" | sed -n "s/.* -F \([^ ]*\) .*/\1/p"); printf "%s\n" "${COMPREPLY[@]}"' \
            _ "$bash_file" "$program" -r "$program.dll")
  [[ -z $offered ]] || fail "$program: bash offers '$offered' for a path, not the files readline gives"
  if [[ ${after_double_dash[$program]} == paths ]]; then
    offered=$(bash -c 'source "$1"; COMP_WORDS=("$2" -- -); COMP_CWORD=2; COMPREPLY=()
                       $(complete -p "$2" | sed -n "s/.* -F \([^ ]*\) .*/\1/p"); printf "%s\n" "${COMPREPLY[@]}"' \
              _ "$bash_file" "$program")
    [[ -z $offered ]] || fail "$program: bash offers '$offered' after '--'"
  fi

  # fish: its completion folder first. fish loads a command's completions
  # only once it finds the command, so a program not installed here is
  # stood in for by a script that does nothing.
  fish_path=$prefix/bin:$PATH
  if [[ ! -x $prefix/bin/$program ]]; then
    mkdir -p "$stand_ins"
    printf '#!/bin/sh\n' >"$stand_ins/$program"
    chmod +x "$stand_ins/$program"
    fish_path=$stand_ins:$PATH
  fi
  fish_offers() {
    PATH=$fish_path fish --no-config -c 'set -p fish_complete_path $argv[1]; complete -C "$argv[2]"' \
      "${fish_file%/*}" "$1" | cut -f1
  }
  offered=$(fish_offers "$program -") || fail "$program: fish cannot load $fish_file"
  [[ $(sorted_words <<<"$offered") == "$expected" ]] ||
    fail "$program: fish offers '$(echo $offered)' for '-', not '${switches[$program]}'"
  if [[ ${after_double_dash[$program]} == paths ]]; then
    offered=$(fish_offers "$program -- -")
    [[ -z $offered ]] || fail "$program: fish offers '$(echo $offered)' after '--'"
  fi

  # zsh: the file parses, compinit finds it for the program, and it names
  # each switch.
  zsh -n "$zsh_file" || fail "$program: zsh cannot parse $zsh_file"
  registered=$(zsh -f -c 'fpath=($1 $fpath); autoload -Uz compinit; compinit -u -D
                          print -r -- ${_comps[$2]}' _ "${zsh_file%/*}" "$program")
  [[ $registered == "_$program" ]] || fail "$program: zsh's compinit gives '$registered' for $program, not _$program"
  for switch in ${switches[$program]}; do
    grep -qF -- "'${switch}[" "$zsh_file" || grep -qF -- ")${switch}[" "$zsh_file" ||
      fail "$program: $zsh_file does not complete $switch"
  done

  # The program's own usage text, when it is installed here.
  if [[ -x $prefix/bin/$program ]]; then
    usage=$("$prefix/bin/$program" -h 2>&1 || "$prefix/bin/$program" --help 2>&1 || true)
    for switch in ${switches[$program]}; do
      grep -qE -- "(^|[^-[:alnum:]])$switch([^-[:alnum:]]|$)" <<<"$usage" ||
        fail "$program: its usage text does not name $switch, which the completions offer"
    done
  fi
done
echo "completions of ${programs[*]} under $prefix: bash, fish and zsh checked"
