#!/usr/bin/env bash
# The model written with --map (which marks the clauses of every choice
# while it compiles) is the model written without it, byte for byte, for
# every example program; so is the model written with --names (which
# places constraints at the goals that made them), once the names are
# taken out.
#
# usage: check_map_keeps_model.sh BRIMSEL EXAMPLE.plz...
brimsel=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/map-model.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
for program in "$@"; do
  name=$(basename "$program" .plz)
  "$brimsel" -o "$work/plain.mzn" "$program" >/dev/null || { echo "FAIL: $name does not compile"; status=1; continue; }
  "$brimsel" --map "$work/map.json" -o "$work/mapped.mzn" "$program" >/dev/null ||
    { echo "FAIL: $name does not compile with --map"; status=1; continue; }
  if ! cmp -s "$work/plain.mzn" "$work/mapped.mzn"; then
    echo "FAIL: $name: the model written with --map differs"
    diff "$work/plain.mzn" "$work/mapped.mzn" | head -20
    status=1
  fi
  "$brimsel" --names -o "$work/named.mzn" "$program" >/dev/null ||
    { echo "FAIL: $name does not compile with --names"; status=1; continue; }
  sed -E 's/^constraint :: "[^"]*" /constraint /' "$work/named.mzn" >"$work/unnamed.mzn"
  if ! cmp -s "$work/plain.mzn" "$work/unnamed.mzn"; then
    echo "FAIL: $name: the model written with --names differs beyond the names"
    diff "$work/plain.mzn" "$work/unnamed.mzn" | head -20
    status=1
  fi
done
exit $status
