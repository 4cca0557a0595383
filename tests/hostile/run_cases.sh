#!/usr/bin/env bash
# Runs brimsel as a hostile build environment would: under resource limits,
# interrupted at several moments, writing through symbolic links, into
# FIFOs and with standard streams closed, on programs that try to escape
# the model or the trees, and on short programs that run away.
#
#   tests/hostile/run_cases.sh BRIMSEL
#
# Every case must end with status 0 and a correct model, or with a clear
# message and status 1: never a signal, never an input overwritten, never
# a model (or a temporary file) left after a failure.
#
# With HOSTILE_SANITIZED=1 (a build with AddressSanitizer) the cases under
# `ulimit -v` and `ulimit -s` are left out, since the sanitizer's own
# reservations of address space and its larger frames make those limits
# mean something else, and the runaway programs run on a tenth of the
# evaluation budget, as the sanitizer makes each step several times slower.
set -uo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BRIMSEL" >&2
  exit 2
fi
exe=$(realpath "$1")
sanitized=${HOSTILE_SANITIZED:-0}
budget=()
((sanitized)) && budget=(--max-steps 10000000)

work=$(mktemp -d "${TMPDIR:-/tmp}/hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# check NAME STATUS PATTERN: the last run (status in $status, standard
# error in err) ended as expected: STATUS 0, or STATUS 1 with a message
# matching PATTERN; and no temporary output file was left anywhere.
check() {
  local name=$1 want=$2 pattern=${3:-}
  if ((status >= 128)); then
    fail "$name: ended by signal $((status - 128))"
  elif [[ $status != "$want" ]]; then
    fail "$name: status $status, expected $want"
    head -c 2000 err
  elif [[ -n $pattern ]] && ! grep -qE -e "$pattern" err; then
    fail "$name: no message matching '$pattern'"
    head -c 2000 err
  fi
  if [[ -n $(find . -name '.*.tmp' -print -quit) ]]; then
    fail "$name: a temporary output file was left behind"
    find . -name '.*.tmp' -delete
  fi
}

# run NAME STATUS PATTERN [LIMITS] -- ARGS: runs brimsel with ARGS under
# the ulimit LIMITS (a string such as "-v 1048576 -s 64") and checks it.
run() {
  local name=$1 want=$2 pattern=$3 limits=$4
  shift 5
  # shellcheck disable=SC2086
  (if [[ -n $limits ]]; then ulimit $limits || exit 99; fi; exec "$exe" "$@") </dev/null >out 2>err
  status=$?
  check "$name" "$want" "$pattern"
}

# A file's contents, to see that a run left it as it was.
sum() { cksum <"$1"; }

# --- Programs ---------------------------------------------------------------
printf ':- print(ok), nl.\n' >small.plz
printf 'var 1..3: x;\n:- x > 1.\n' >good.plz
python3 - <<'EOF'
open("nested.plz", "w").write(":- X = " + "(" * 100000 + "1" + ")" * 100000 + ".\n")
open("list.plz", "w").write(":- X = [" + ",".join(["1"] * 1000000) + "], print(done), nl.\n")
# A large model, written for long enough to be interrupted while it is.
with open("large.plz", "w") as f:
    f.write("array[1..200000] of var 0..9: a;\n")
    f.write("p(I) :- I > 200000.\np(I) :- I <= 200000, a[I] != 3, J = I + 1, p(J).\n:- p(1).\n")
EOF
# Runaway programs: each ends with a message, in bounded time and memory.
printf 'p(X) :- p(X \\/ 1).\n:- p(_).\n' >grow_or.plz
printf 'p(X) :- p(floor(X)).\n:- p(_).\n' >grow_floor.plz
printf 'p(X) :- p(ceil(X)).\n:- p(_).\n' >grow_ceil.plz
printf 'var 1..3: v;\np(X) :- p(card(X)).\n:- p(v).\n' >grow_card.plz
printf 'var 1..3: v;\np(X) :- p(max(X)).\n:- p(v).\n' >grow_max.plz
printf 'p :- clause(p, B), B.\n:- p.\n' >clause_loop.plz
printf 'var 1..3: v;\np(X, X) :- p(f(X, X), f(X, X)).\n:- p(f(Y, Y), f(Y, v)).\n' >doubling.plz
printf 'array[1..3] of var 1..3: a;\np(X, X) :- p(f(X, X), f(X, X)).\n:- p(f(Y, Y), f(Y, a[1])).\n' >doubling_array.plz
printf 'p(X) :- g_read(g, _), p(f(X)).\n:- p(_).\n' >g_read.plz
mkdir chain
for i in $(seq 0 20); do
  if ((i < 20)); then
    printf 'include "f%d.plz";\ninclude "f%d.plz";\n' $((i + 1)) $((i + 1)) >chain/f$i.plz
  else
    printf 'q.\n' >chain/f$i.plz
  fi
done
ln -s /dev/zero zero.plz
printf 'include "zero.plz";\n' >include_zero.plz

# --- Resource limits: no signal under any combination --------------------
if ((!sanitized)); then
  run "small stack and address space" 0 '' "-v 1048576 -s 64" -- small.plz
  run "nested parentheses, 1 MiB stack" 1 'nested too deeply|nesting too deep' "-s 1024" -- nested.plz
  run "long list, 1 MiB stack" 0 '' "-s 1024" -- list.plz
  run "nested parentheses, both limits" 1 'nested too deeply|nesting too deep' "-v 1048576 -s 1024" -- nested.plz
  run "long list, both limits" 0 '' "-v 1048576 -s 1024" -- list.plz
  run "no stack of its own" 1 'ulimit -s' "-v 60000 -s 256" -- nested.plz
  run "small address space" 1 'ulimit -v' "-v 100000 -s 1024" -- nested.plz
  run "no stack of its own, unlimited stack" 1 'nesting too deep' "-v 20000 -s unlimited" -- nested.plz
  run "least address space" 1 'nesting too deep|out of memory' "-v 9000" -- nested.plz
  run "growing term, 1 GiB" 1 'out of memory|steps|deeper than' "-v 1048576" -- "${budget[@]}" grow_or.plz
  run "long list, 64 MiB" 1 '^out of memory$' "-v 65536" -- list.plz
fi

# --- Runaway programs -------------------------------------------------------
# A term that grows a level a call is compared with its enclosing calls at
# little cost, so these may reach the bound on depth before the one on steps.
for p in doubling doubling_array; do
  run "runaway $p" 1 'evaluation took more than [0-9]+ steps.*most unfolded: p/' "" -- "${budget[@]}" $p.plz
done
for p in grow_or grow_floor grow_ceil g_read; do
  run "runaway $p" 1 'evaluation took more than [0-9]+ steps.*most unfolded: p/|evaluation deeper than [0-9]+ nested calls' "" -- "${budget[@]}" $p.plz
done
for p in grow_card grow_max; do
  run "runaway $p" 1 'infinite recursion|free variable unallowed|steps|deeper' "" -- "${budget[@]}" $p.plz
done
run "loop through clause/2" 1 'evaluation deeper than' "" -- -d 100000 clause_loop.plz
run "includes that multiply" 1 'more than 100000 files included' "" -- -I chain chain/f0.plz
run "include of /dev/zero" 1 'program text exceeds' "" -- include_zero.plz
run "/dev/zero as the program" 1 'program text exceeds' "" -- -o zero.mzn /dev/zero
# A MiniZinc include is passed to the model, and the file it names is
# looked into only when it is a regular file.
printf 'include "/dev/zero";\n' >minizinc_zero.plz
run "MiniZinc include of /dev/zero" 0 '' "-t 60" -- minizinc_zero.plz

# --- Inputs are never overwritten ----------------------------------------
cp good.plz p.plz
before=$(sum p.plz)
run "output is the input" 1 'that this run reads' "" -- -o p.plz p.plz
[[ $(sum p.plz) == "$before" ]] || fail "output is the input: the program was overwritten"
"$exe" -o m.mzn good.plz 2>/dev/null
before=$(sum m.mzn)
run "model as input" 1 'that this run reads' "" -- m.mzn
[[ $(sum m.mzn) == "$before" ]] || fail "model as input: overwritten"
cp good.plz x.inc
run "trees over the input" 1 'that this run reads' "" -- -t x.inc
[[ $(sum x.inc) == "$(sum good.plz)" ]] || fail "trees over the input: overwritten"
printf 'include "inc.plz";\n:- x > 1.\n' >main.plz
printf 'var 1..3: x;\n' >inc.plz
before=$(sum inc.plz)
run "output is an include" 1 'that this run reads' "" -- -o inc.plz main.plz
[[ $(sum inc.plz) == "$before" ]] || fail "output is an include: overwritten"
ln -s p.plz alias.mzn
run "output links to the input" 1 'that this run reads' "" -- -o alias.mzn p.plz

# --- A failed run leaves no model, and an old one stays ------------------
printf 'var 1..3: x;\n:- x > 1.\n:- 1 = 2.\n' >fails.plz
run "failing directive" 1 'false in decision tree' "" -- fails.plz
[[ -e fails.mzn ]] && fail "failing directive: a model was left"
echo '% the model of an earlier run' >fails.mzn
before=$(sum fails.mzn)
run "failing directive, old model" 1 'false in decision tree' "" -- fails.plz
[[ $(sum fails.mzn) == "$before" ]] || fail "failing directive: the old model changed"
# make compiles again after a failure, as the model is not newer than its source.
printf 'good.mzn: good.plz\n\t"%s" good.plz\n' "$exe" >Makefile
cp fails.plz good.plz
rm -f good.mzn
make -s >/dev/null 2>&1 && fail "make: a failing program passed"
make -s >/dev/null 2>&1 && fail "make: the second run passed without compiling"
printf 'var 1..3: x;\n:- x > 1.\n' >good.plz
make -s >/dev/null 2>&1 || fail "make: the mended program did not compile"
[[ -s good.mzn ]] || fail "make: no model after the mended program"

# --- Signals at several moments --------------------------------------------
"$exe" -o reference.mzn large.plz 2>/dev/null || fail "large program does not compile"
echo '% the model of an earlier run' >old.mzn
old=$(sum old.mzn)
new=$(sum reference.mzn)
set -m  # background jobs of their own, which take SIGINT
for signal in INT TERM HUP; do
  for delay in 0.01 0.05 0.1 0.2 0.4; do
    cp old.mzn large.mzn
    "$exe" large.plz </dev/null >out 2>err &
    pid=$!
    sleep $delay
    kill -s $signal $pid 2>/dev/null
    wait $pid
    status=$?
    number=$(kill -l $signal)
    if [[ $status != 0 && $status != $((128 + number)) ]]; then
      fail "SIG$signal after $delay s: status $status"
    fi
    now=$(sum large.mzn)
    [[ $now == "$old" || $now == "$new" ]] || fail "SIG$signal after $delay s: the model is cut"
    [[ -z $(find . -name '.*.tmp' -print -quit) ]] || fail "SIG$signal after $delay s: temporary file left"
    find . -name '.*.tmp' -delete
  done
done
set +m
# Two runs to one output: one of the models, whole.
"$exe" -o shared.mzn large.plz 2>/dev/null &
"$exe" -o shared.mzn large.plz 2>/dev/null &
wait
[[ $(sum shared.mzn) == "$new" ]] || fail "two runs to one output: the model is not whole"

# --- Failed writes ------------------------------------------------------------
cp old.mzn large.mzn
run "file size limit" 1 'File too large' "-f 16" -- large.plz
[[ $(sum large.mzn) == "$old" ]] || fail "file size limit: the old model changed"
mkfifo pipe.mzn
(head -c 100 <pipe.mzn >/dev/null) &
run "FIFO whose reader quits" 1 'Broken pipe' "" -- -o pipe.mzn large.plz
wait

# --- Symbolic links -----------------------------------------------------------
echo victim >victim.txt
ln -s victim.txt linked.mzn
run "output through a link" 0 '' "" -- -o linked.mzn good.plz
[[ $(cat victim.txt) == victim ]] || fail "output through a link: the target was written"
[[ -f linked.mzn && ! -L linked.mzn ]] || fail "output through a link: the link was not replaced"
ln -s nowhere.txt dangling.mzn
run "output through a dangling link" 0 '' "" -- -o dangling.mzn good.plz
[[ -e nowhere.txt ]] && fail "output through a dangling link: its target was created"
ln -s /proc/self/fd/1 descriptor.mzn
"$exe" -o descriptor.mzn good.plz >through.txt 2>err
status=$?
check "output through a link to a descriptor" 0
[[ -L descriptor.mzn ]] || fail "output through a link to a descriptor: the link was replaced"
grep -q 'solve' through.txt || fail "output through a link to a descriptor: the model did not reach it"

# --- Closed standard streams --------------------------------------------------
printf 'var 1..3: x;\n:- print(printed), nl, x > 1.\n' >prints.plz
"$exe" prints.plz >&- 2>err
status=$?
check "standard output closed" 0
grep -q printed prints.mzn && fail "standard output closed: print/1 text is in the model"
"$exe" prints.plz <&- >out 2>err
status=$?
check "standard input closed" 0
"$exe" fails.plz >out 2>&-
status=$?
[[ $status == 1 ]] || fail "standard error closed: status $status"

# --- Program text never escapes ------------------------------------------------
printf 'include "secret\0.plz";\n' >nul.plz
echo 'the secret' >secret
run "NUL byte in an include" 1 'NUL byte' "" -- nul.plz
printf 'var 1..3: x;\n:- x != "|}\\input{/etc/hostname}\\iffalse{|".\n' >latex.plz
run "LaTeX in a tree" 0 '' "" -- -t latex.plz
grep -q '\\input{' latex.inc && fail "LaTeX in a tree: program text is live LaTeX"
printf 'var 1..3: x;\n:- x > 1 / 0.\n' >inf.plz
run "infinite float" 1 'not finite' "" -- inf.plz
printf 'var 1..3: x;\n:- x > 0 / 0.\n' >nan.plz
run "float that is not a number" 1 'not finite' "" -- nan.plz

exit $failed
