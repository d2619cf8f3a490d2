#!/usr/bin/env zsh
# Prints what zsh's completion system offers on Tab after a command line, one match a line:
# an interactive zsh on a pseudo-terminal, with the completion function's folder on fpath,
# compadd wrapped to print each match it is given, and Tab bound to a widget that completes
# and then prints an end mark.
#   zsh_complete.zsh <folder holding _gototarn> <command line>
emulate -L zsh
zmodload zsh/zpty || exit 77
fdir=$1
line=$2

zpty z zsh -f -i
zpty -w z "fpath=(${(q)fdir} \$fpath); autoload -Uz compinit; compinit -u -D"
# Calls that only ask (-O, -A, -D) go through; every other call prints its matches first.
zpty -w z 'compadd() { local -a _h; if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi; builtin compadd -A _h "$@"; print -rl -- ${(@)_h/#/MATCH:}; builtin compadd "$@"; }'
zpty -w z 'tab-then-mark() { zle complete-word; print -r -- "END-$((2+3))"; }; zle -N tab-then-mark; bindkey "^I" tab-then-mark'
# The marks are computed, so that the echo of the typed lines never matches them.
zpty -w z 'print -r -- "READY-$((1+1))"'
zpty -r z ready '*READY-2*' || exit 1
zpty -w -n z "$line"$'\t'
zpty -r z seen '*END-5*' || exit 1
zpty -d z
print -r -- "${seen//$'\r'/}" | sed -n 's/^.*MATCH://p' | LC_ALL=C sort -u
