#!/usr/bin/env bash
# Installs the build into a temporary prefix, as make install does, and
# checks what arrived: the program runs from there, the include library
# serves a program through BRIMSELPATH and without it, and the manual page lists every
# option of the help text.
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
  echo "FAIL: $*"
  exit 1
}
[[ -x $prefix/bin/brimsel ]] || fail "bin/brimsel was not installed"
"$prefix/bin/brimsel" --version | grep -q '^brimsel [0-9]' || fail "the installed program does not run"
for f in $(cd "$source/lib" && find . -type f); do
  cmp -s "$source/lib/$f" "$prefix/share/brimsel/$f" || fail "share/brimsel/${f#./} differs from lib/${f#./}"
done
page=$prefix/share/man/man1/brimsel.1
[[ -s $page ]] || fail "share/man/man1/brimsel.1 was not installed"

# Every option of the help text is a term of the page (hyphens as roff
# writes them).
while read -r option; do
  grep -qF ".B ${option//-/\\-}" "$page" || fail "the manual page lacks $option"
done < <("$prefix/bin/brimsel" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p')
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$page" 2>&1 | grep -q 'BRIMSEL(1)' || fail "man cannot read the page"
fi

# A program of the working directory includes the installed library.
work=$prefix/work
mkdir "$work"
printf 'include "brimsel.mzn";\nvar 1..3: x;\n:- x > 1.\n' >"$work/p.plz"
(cd "$work" && BRIMSELPATH=$prefix/share/brimsel "$prefix/bin/brimsel" p.plz) || fail "the installed program cannot compile"
grep -q '^include "brimsel.mzn";$' "$work/p.mzn" || fail "the model lacks its include"
if command -v minizinc >/dev/null; then
  minizinc --solver gecode --instance-check-only -I "$prefix/share/brimsel" "$work/p.mzn" ||
    fail "minizinc does not find the installed library"
fi
# Started through PATH, without BRIMSELPATH, it finds its library too.
printf 'include "lists.plz";\n:- true.\n' >"$work/l.plz"
(cd "$work" && env -u BRIMSELPATH PATH="$prefix/bin:$PATH" brimsel l.plz) ||
  fail "the installed program does not find its library by itself"
echo "installed and checked"
