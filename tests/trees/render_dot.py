#!/usr/bin/env python3
"""Renders the decision trees of one program with Graphviz and checks them.

    render_dot.py BRIMSEL PROGRAM

brimsel writes the program's trees as DOT (--tree-format=dot) and as LaTeX
(-t). `dot -Tsvg` must accept the DOT; every SVG it writes, one per
directive, must parse as XML and draw as many nodes as the LaTeX form of
the same tree has, which a different writer makes. Exit status 77 (skipped)
when dot is not installed.
"""
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

SVG = "{http://www.w3.org/2000/svg}"


def trees(brimsel, program, options, out):
    subprocess.run([brimsel, *options, "-o", str(out), str(program)], check=True,
                   stdout=subprocess.DEVNULL)
    return out.read_text(encoding="utf-8")


def main():
    brimsel, program = sys.argv[1], Path(sys.argv[2])
    if shutil.which("dot") is None:
        print("SKIP: dot (graphviz) is not installed")
        return 77
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        dot = trees(brimsel, program, ["--tree-format=dot"], work / "trees.dot")
        latex = trees(brimsel, program, ["-t"], work / "trees.inc")
        rendered = subprocess.run(["dot", "-Tsvg"], input=dot.encode(), capture_output=True)
    if rendered.returncode != 0 or rendered.stderr:
        print(f"dot rejects the trees of {program.name}:\n{rendered.stderr.decode()}")
        return 1
    # One SVG document per digraph, one \Tree line per directive.
    documents = [d for d in re.split(rb"(?=<\?xml )", rendered.stdout) if d.strip()]
    expected = [line.count("\\node{") for line in latex.splitlines() if line.startswith("\\Tree ")]
    drawn = []
    for document in documents:
        svg = ET.fromstring(document)
        drawn.append(sum(1 for g in svg.iter(SVG + "g") if g.get("class") == "node"))
    if drawn != expected:
        print(f"{program.name}: nodes drawn per directive {drawn}, the LaTeX trees have {expected}")
        return 1
    print(f"{program.name}: {len(drawn)} tree(s), {sum(drawn)} node(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
