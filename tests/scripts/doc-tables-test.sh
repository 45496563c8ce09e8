#!/usr/bin/env bash
# The docs' tables: every table of program results in README.md and
# docs/*.md (a Markdown table, or rs-sweep's or rs-lifetime's own output in a
# fenced block, which opens with "rs-sweep 1.4.0: ...") sits in a block that
# scripts/remake-docs writes in place,
#   <!-- remade by scripts/remake-docs NAME -->  ...  <!-- end NAME -->
# every such block names a target remake-docs has and is closed, and every
# table target has a block; so no figure in the docs can be one that the
# command does not make. A table outside any block must be one of the
# hand-written ones listed below (options, rules, rates given as input,
# derivations, timings of a machine, runs compared by hand), by its file and
# header row: a new table of results is thus either marked or listed on
# purpose. Exits 1 naming each fault; 77 (skipped) without python3.
#
#   doc-tables-test.sh PROJECT_ROOT
set -euo pipefail
root=${1:?usage: doc-tables-test.sh PROJECT_ROOT}
python=$(command -v python3 || true)
[[ -n $python ]] || { echo "doc-tables-test: no python3, skipped" >&2; exit 77; }
targets=$(bash "$root/scripts/remake-docs" --list)
exec "$python" - "$root" "$targets" <<'EOF'
import glob, os, re, sys

root, targets = os.path.abspath(sys.argv[1]), set(sys.argv[2].split())

# Tables written by hand, not made by any target: (file, header row).
HAND_WRITTEN = {
    ("README.md", "| counter | in words |"),
    ("docs/developers.md", "| target | makes | time |"),
    ("docs/rs-sweep.md", "| option | the errors on the free bytes |"),
    ("docs/rs-sweep.md", "| option | meaning |"),
    ("docs/rs-sweep.md", "| rule | accepts a correction when |"),
    ("docs/rs-sweep.md", "| rule | exact | simulated only |"),
    # Google Benchmark's times on one machine: measured, not reproducible.
    ("docs/rs-sweep.md", "| code | ns per decode |"),
    # Lines and CPU time to a precision, measured on one machine.
    ("docs/rs-sweep.md", "| point | lines to 1 % | CPU time |"),
    # The field rates the program takes as input.
    ("docs/rs-lifetime.md", "| mode | transient | permanent | covers in its device |"),
    # Exact rates derived by hand, and the transforms behind them.
    ("docs/derivations.md", "| outcome | exact probability | per 1,000,000 trials | standard deviation |"),
    ("docs/derivations.md", "| component | values | scale | transform × scale at a functional of weight w |"),
    # Fast against plain: the largest |z| of pairs of long runs, compared by hand.
    ("docs/lifetime.md", "| `--devices`, `--mark` | fast lifetimes | plain lifetimes | largest \\|z\\| |"),
    ("docs/lifetime.md", "| module and options | largest \\|z\\| |"),
    ("docs/lifetime.md", "| module | fast lifetimes | plain lifetimes | largest \\|z\\| |"),
    ("docs/lifetime.md", "| default DDR5 module, field rates | 1.4.0 | now |"),
    ("docs/lifetime.md", "| options | plain lifetimes | largest \\|z\\| | P(failure by year 7), as-built, free: fast, plain |"),
}

START = re.compile(r"^<!-- remade by scripts/remake-docs (\S+) -->$")
END = re.compile(r"^<!-- end (\S+) -->$")
PROGRAM_OUTPUT = re.compile(r"^(rs-sweep|rs-lifetime) \d+\.\d+\.\d+: ")
DELIMITER = re.compile(r"^\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$")

docs = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
failures, blocks, hand_seen, tables = [], set(), set(), 0
for doc in docs:
    rel = os.path.relpath(doc, root)
    lines = open(doc, encoding="utf-8").read().splitlines()
    fence, block, block_at = None, None, 0
    for i, line in enumerate(lines):
        where = f"{rel}:{i + 1}"
        m = re.match(r"^ {0,3}(`{3,}|~{3,})", line)
        if fence is None and m:
            fence = m.group(1)
            # A program's own table output, shown as it prints it, is a table of results too.
            if i + 1 < len(lines) and PROGRAM_OUTPUT.match(lines[i + 1]):
                tables += 1
                if block is None:
                    failures.append(f"{where}: the output of {lines[i + 1].split(':')[0]} outside any "
                                    "<!-- remade by scripts/remake-docs NAME --> block")
            continue
        if fence is not None:
            if line.strip().startswith(fence) and line.strip().strip(fence[0]) == "":
                fence = None
            continue
        start, end = START.match(line), END.match(line)
        if start:
            name = start.group(1)
            if block is not None:
                failures.append(f"{where}: block {name} opens inside block {block} (line {block_at})")
            if name not in targets:
                failures.append(f"{where}: block {name}: scripts/remake-docs has no target {name}")
            block, block_at = name, i + 1
            blocks.add(name)
        elif end:
            if block != end.group(1):
                failures.append(f"{where}: <!-- end {end.group(1)} --> closes "
                                + (f"block {block}" if block else "no block"))
            block = None
        elif "remake-docs" in line and line.lstrip().startswith("<!--"):
            failures.append(f"{where}: a marker that is neither <!-- remade by scripts/remake-docs NAME --> "
                            f"nor <!-- end NAME -->: {line}")
        elif (line.lstrip().startswith("|") and i + 1 < len(lines) and DELIMITER.match(lines[i + 1].strip())
              and (i == 0 or not lines[i - 1].lstrip().startswith("|"))):
            # A table in a list item is indented; it counts as any other.
            tables += 1
            header = line.strip()
            if block is not None:
                continue
            if (rel, header) in HAND_WRITTEN:
                hand_seen.add((rel, header))
                continue
            failures.append(f"{where}: a table outside any <!-- remade by scripts/remake-docs NAME --> block, "
                            f"and not listed as hand-written in tests/scripts/doc-tables-test.sh: {header}")
    if block is not None:
        failures.append(f"{rel}:{block_at}: block {block} has no <!-- end {block} -->")

for rel, header in sorted(HAND_WRITTEN - hand_seen):
    failures.append(f"{rel}: no table {header}, listed as hand-written (remove it from the list)")
for name in sorted(t for t in targets if t.endswith("-table") and t not in blocks):
    failures.append(f"scripts/remake-docs: target {name} makes a table, but no doc has its block")

for failure in failures:
    print(failure, file=sys.stderr)
print(f"doc-tables-test: {tables} tables and {len(blocks)} table targets in {len(docs)} files, "
      f"{len(failures)} faults")
sys.exit(1 if failures else 0)
EOF
