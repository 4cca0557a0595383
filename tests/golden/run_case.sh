#!/usr/bin/env bash
# Runs one golden case: run_case.sh BRIMSEL CASE_DIR
#
# The case's input files are copied to a fresh temporary folder, brimsel runs
# there with the arguments of `cmd`, and its exit status, standard output,
# standard error and the files listed under `out/` are compared with the
# expected ones. See README.md beside this script for the case format.
#
# Exit status: 0 pass, 1 fail, 77 skipped (the case needs minizinc and it is
# not installed). With BRIMSEL_UPDATE=1 the expected files are rewritten from
# the actual run instead of being compared.
set -uo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BRIMSEL CASE_DIR" >&2
  exit 2
fi
exe=$(realpath "$1")
case_dir=$(realpath "$2")
libdir=$(dirname "$exe")/lib
update=${BRIMSEL_UPDATE:-0}
SKIP=77

# Names in a case folder that describe the case rather than feed the run.
reserved=(cmd script stdin status stdout stderr env out absent no-minizinc needs-minizinc README.md)

# A case whose run itself calls MiniZinc with Gecode is skipped without them.
if [[ -e $case_dir/needs-minizinc ]] && ! { command -v minizinc >/dev/null && minizinc --solvers 2>/dev/null | grep -i gecode >/dev/null; }; then
  echo "SKIP: minizinc with gecode is not installed"
  exit $SKIP
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/golden.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/run" "$work/check"
run=$work/run

# Copy the inputs: everything except the reserved names.
(
  cd "$case_dir" || exit 1
  shopt -s dotglob nullglob
  for f in *; do
    keep=1
    for r in "${reserved[@]}"; do [[ $f == "$r" ]] && keep=0; done
    if ((keep)); then cp -a "$f" "$run/" || exit 1; fi
  done
) || exit 1

args=(input.plz)
if [[ -f $case_dir/cmd ]]; then
  read -r -a args <"$case_dir/cmd" || true
fi

# The environment is the caller's without BRIMSELPATH, plus the case's `env`.
envs=()
if [[ -f $case_dir/env ]]; then
  while IFS= read -r line || [[ -n $line ]]; do
    [[ -z $line || $line == \#* ]] && continue
    envs+=("$line")
  done <"$case_dir/env"
fi

# Remember what existed before the run, so that update mode can pick up
# the files the run created.
before=$(cd "$run" && find . -type f | sort)

input=/dev/null
[[ -f $case_dir/stdin ]] && input=$case_dir/stdin
if [[ -f $case_dir/script ]]; then
  # A case that drives brimsel through other tools (make, dot) runs its
  # script, which finds the compiler in $BRIMSEL.
  (cd "$run" && env -u BRIMSELPATH "${envs[@]}" BRIMSEL="$exe" bash "$case_dir/script" \
    <"$input" >"$work/stdout" 2>"$work/stderr")
else
  (cd "$run" && env -u BRIMSELPATH "${envs[@]}" "$exe" "${args[@]}" \
    <"$input" >"$work/stdout" 2>"$work/stderr")
fi
status=$?
if [[ -f $case_dir/script && $status == "$SKIP" ]]; then
  echo "SKIP: $(cat "$work/stdout")"
  exit $SKIP
fi
echo $status >"$work/status"
# Messages that name the program by its invocation path would carry a
# machine path; write it as plain "brimsel" instead.
EXE=$exe perl -pi -e 's/\Q$ENV{EXE}\E/brimsel/g' "$work/stdout" "$work/stderr"

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# compare EXPECTED ACTUAL LABEL: byte comparison, unified diff on mismatch.
compare() {
  if ! cmp -s "$1" "$2"; then
    fail "$3 differs"
    diff -u --label "expected $3" --label "actual $3" "$1" "$2"
  fi
}

# expected NAME: the expected stdout or stderr, empty by default.
expected() {
  if [[ -f $case_dir/$1 ]]; then cat "$case_dir/$1"; fi
}
expected_status=0
if [[ -f $case_dir/status ]]; then read -r expected_status <"$case_dir/status" || true; fi
actual_status=$(cat "$work/status")

if [[ $update == 1 ]]; then
  if [[ $actual_status == 0 ]]; then rm -f "$case_dir/status"; else cp "$work/status" "$case_dir/status"; fi
  for s in stdout stderr; do
    if [[ -s $work/$s ]]; then cp "$work/$s" "$case_dir/$s"; else rm -f "$case_dir/$s"; fi
  done
  after=$(cd "$run" && find . -type f | sort)
  created=$(comm -13 <(echo "$before") <(echo "$after"))
  listed=$( [[ -d $case_dir/out ]] && cd "$case_dir/out" && find . -type f | sort)
  for f in $(printf '%s\n' "$created" "$listed" | sort -u); do
    if [[ -f $run/$f ]]; then
      mkdir -p "$(dirname "$case_dir/out/$f")"
      cp "$run/$f" "$case_dir/out/$f"
    else
      rm -f "$case_dir/out/$f"
    fi
  done
  expected_status=$actual_status
  echo "updated $(basename "$case_dir")"
else
  [[ $actual_status == "$expected_status" ]] ||
    fail "exit status $actual_status, expected $expected_status"
  for s in stdout stderr; do
    # A file, not a pipe: cmp and then diff both read it.
    expected $s >"$work/expected-$s"
    compare "$work/expected-$s" "$work/$s" "$s"
  done
  if [[ -d $case_dir/out ]]; then
    while IFS= read -r f; do
      if [[ -f $run/$f ]]; then
        compare "$case_dir/out/$f" "$run/$f" "${f#./}"
      else
        fail "${f#./} was not created"
      fi
    done < <(cd "$case_dir/out" && find . -type f | sort)
  fi
fi

# Files the run must not leave behind.
if [[ -f $case_dir/absent ]]; then
  while IFS= read -r f || [[ -n $f ]]; do
    [[ -z $f ]] && continue
    [[ -e $run/$f ]] && fail "$f exists but must not"
  done <"$case_dir/absent"
fi

# Every expected model of a successful run must be accepted by MiniZinc.
models=()
if [[ $expected_status == 0 && -d $case_dir/out && ! -e $case_dir/no-minizinc ]]; then
  while IFS= read -r f; do models+=("$f"); done \
    < <(cd "$case_dir/out" && find . -type f -name '*.mzn' | sort)
fi
if ((${#models[@]})); then
  if ! command -v minizinc >/dev/null; then
    ((failed)) && exit 1
    echo "SKIP: minizinc is not installed"
    exit $SKIP
  fi
  for f in "${models[@]}"; do
    [[ -f $run/$f ]] || continue
    if ! (cd "$run" && minizinc --solver gecode -c -I "$libdir" "$f" \
      --output-fzn-to-file "$work/check/model.fzn" \
      --output-ozn-to-file "$work/check/model.ozn" 2>"$work/check/log"); then
      fail "minizinc rejects ${f#./}"
      grep -v -e 'overrides a global constraint' -e '^$' "$work/check/log"
    fi
  done
fi

exit $failed
