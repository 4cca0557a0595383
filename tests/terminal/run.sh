#!/usr/bin/env bash
# Runs brimsel on input.plz with standard error on a pseudo-terminal and
# compares what it printed with the expected file of each case; standard
# error into a pipe must stay plain whatever --color says, apart from
# colour with --color=always.
#   run.sh BRIMSEL DIR
set -u
brimsel=$(realpath "$1")
dir=$(realpath "$2")
command -v script >/dev/null || { echo "script(1) is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$dir/input.plz" "$work/"
cd "$work" || exit 1
status=0

# case name | environment | arguments | where standard error goes
cases=(
  "colour||input.plz|terminal"
  "no-colour-env|NO_COLOR=1|input.plz|terminal"
  "no-colour-option||--color=never input.plz|terminal"
  "pipe||input.plz|pipe"
  "pipe-always||--color=always input.plz|pipe"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name environment arguments where <<<"$entry"
  command="env -u NO_COLOR $environment $brimsel $arguments"
  if [[ $where == terminal ]]; then
    # script puts both streams on the terminal and ends lines with CR LF.
    script -qec "$command >/dev/null" /dev/null </dev/null | tr -d '\r' >actual
  else
    $command 2>actual >/dev/null </dev/null
  fi
  expected="$dir/expected/$name"
  if [[ ${BRIMSEL_UPDATE:-} == 1 ]]; then
    cp actual "$expected"
  elif ! diff -u "$expected" actual; then
    echo "FAILED: $name"
    status=1
  fi
done
exit $status
