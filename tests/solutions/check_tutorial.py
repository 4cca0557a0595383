#!/usr/bin/env python3
"""Runs the commands of the README's tutorial and compares their output.

usage: check_tutorial.py BRIMSEL REPO_ROOT

The tutorial first sets REPO to the checkout, puts build/bin on PATH and
goes to a scratch folder (a ```bash block, which must read as SETUP below).
Every ```sh block after it is then run with bash, in order, in one scratch
folder, with REPO naming a folder that looks like the checkout to the
commands: build/bin is the folder of the given brimsel (with its lib/
beside it), examples/ is a copy of the repository's and scripts/ links to
the repository's.  A ```text block that follows a ```sh block (with
nothing but blank lines between them) is the expected standard output of
that block; trailing blanks are ignored.  Following the tutorial must
leave the checkout as it was: nothing may appear in or change under REPO.

Exit status: 0 pass, 1 fail, 77 skipped (minizinc or its gecode solver is
not installed).
"""

import os
import shutil
import subprocess
import sys
import tempfile

from check_solutions import solver_missing

SKIP = 77
SETUP = """```bash
export REPO=$PWD PATH=$PWD/build/bin:$PATH
mkdir -p /tmp/brimsel-tutorial && cd /tmp/brimsel-tutorial
```"""
BLOCK_TIMEOUT = 240


def tutorial_section(markdown):
    """The text of the README's "## Tutorial" section, up to the next
    section of the same level."""
    start = markdown.find("\n## Tutorial\n")
    if start < 0:
        raise SystemExit("FAIL: the README has no Tutorial section")
    end = markdown.find("\n## ", start + 1)
    return markdown[start:end if end >= 0 else len(markdown)]


def blocks(markdown):
    """The tutorial's ```sh blocks as (line number, script, expected output
    or None)."""
    lines = markdown.splitlines()
    fenced = []          # (kind, first line number, text, index after)
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        if line.startswith("```") and line != "```":
            kind, start, body = line[3:].strip(), i + 1, []
            i += 1
            while i < len(lines) and lines[i].strip() != "```":
                body.append(lines[i])
                i += 1
            if i == len(lines):
                raise SystemExit("FAIL: unterminated block at line %d"
                                 % start)
            fenced.append((kind, start, "\n".join(body) + "\n", i + 1))
        i += 1

    result = []
    for n, (kind, start, text, after) in enumerate(fenced):
        if kind != "sh":
            continue
        expected = None
        if n + 1 < len(fenced):
            next_kind, next_start, next_text, _ = fenced[n + 1]
            between = lines[after:next_start - 1]
            if next_kind == "text" and all(not l.strip() for l in between):
                expected = next_text
        result.append((start, text, expected))
    return result


def snapshot(folder):
    """Every file and folder under `folder` (not following links), with
    its size and time of change."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            found[os.path.relpath(path, folder)] = (info.st_size, info.st_mtime_ns)
    return found


def normalise(text):
    return "\n".join(line.rstrip() for line in text.rstrip().splitlines())


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    brimsel, root = (os.path.abspath(a) for a in sys.argv[1:])
    missing = solver_missing()
    if missing:
        print(missing + ": skipped")
        return SKIP

    with open(os.path.join(root, "README.md")) as f:
        tutorial = tutorial_section(f.read())
    if SETUP not in tutorial:
        print("FAIL: the tutorial does not begin in a scratch folder with\n"
              + SETUP)
        return 1
    commands = blocks(tutorial)
    if not commands:
        print("FAIL: the tutorial has no ```sh block")
        return 1

    failures = 0
    with tempfile.TemporaryDirectory() as work:
        repo = os.path.join(work, "repo")
        scratch = os.path.join(work, "scratch")
        os.makedirs(os.path.join(repo, "build"))
        os.makedirs(scratch)
        os.symlink(os.path.dirname(brimsel), os.path.join(repo, "build", "bin"))
        shutil.copytree(os.path.join(root, "examples"),
                        os.path.join(repo, "examples"))
        os.symlink(os.path.join(root, "scripts"), os.path.join(repo, "scripts"))
        before = snapshot(repo)
        env = dict(os.environ, REPO=repo,
                   PATH=os.path.join(repo, "build", "bin") + os.pathsep
                   + os.environ.get("PATH", ""))

        for line, script, expected in commands:
            try:
                run = subprocess.run(
                    ["bash", "-e", "-o", "pipefail", "-c", script],
                    cwd=scratch, env=env, capture_output=True, text=True,
                    stdin=subprocess.DEVNULL, timeout=BLOCK_TIMEOUT)
            except subprocess.TimeoutExpired:
                print("FAIL: block at line %d did not finish within %d s"
                      % (line, BLOCK_TIMEOUT))
                failures += 1
                continue
            if run.returncode != 0:
                print("FAIL: block at line %d exited with %d\n%s\n"
                      "stderr:\n%s" % (line, run.returncode, script,
                                       run.stderr))
                failures += 1
            elif expected is not None and \
                    normalise(run.stdout) != normalise(expected):
                print("FAIL: block at line %d printed something else\n%s\n"
                      "expected:\n%s\nactual:\n%s"
                      % (line, script, expected, run.stdout))
                failures += 1
        if snapshot(repo) != before:
            print("FAIL: following the tutorial changed the checkout")
            failures += 1

    if failures:
        return 1
    print("ok: %d blocks" % len(commands))
    return 0


if __name__ == "__main__":
    sys.exit(main())
