#!/usr/bin/env bash
# Writes the Markdown table on standard input into each FILE in place,
# between the lines
#   <!-- remade by scripts/remake-docs NAME -->
#   <!-- end NAME -->
# (a blank line, the table, a blank line), leaving the rest of the file as it
# was. A FILE without that block, or with it twice or unclosed, is an error
# and no FILE is changed; so is an empty table. The docs then hold exactly
# what the target makes.
# Usage: scripts/docs/put-table.sh NAME FILE... < TABLE.md
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 NAME FILE... < TABLE.md" >&2
  exit 2
fi
name=$1
shift
table=$(mktemp)
trap 'rm -f "$table" "$table".*' EXIT
cat > "$table"
[[ -s $table ]] || { echo "$0: no table on standard input for $name" >&2; exit 1; }
i=0
for f in "$@"; do
  i=$((i + 1))
  # A temporary file beside the table; every FILE is checked before any is replaced.
  awk -v name="$name" -v table="$table" -v file="$f" '
    BEGIN { start = "<!-- remade by scripts/remake-docs " name " -->"; end = "<!-- end " name " -->" }
    $0 == start {
      if (found++) { print file ": block " name " twice" > "/dev/stderr"; bad = 1; exit }
      print; print ""
      while ((getline line < table) > 0) print line
      close(table)
      print ""
      inside = 1
      next
    }
    inside && $0 == end { inside = 0; print; next }
    inside { next }
    { print }
    END {
      if (bad) exit 1
      if (!found) { print file ": no block <!-- remade by scripts/remake-docs " name " -->" > "/dev/stderr"; exit 1 }
      if (inside) { print file ": block " name " has no <!-- end " name " -->" > "/dev/stderr"; exit 1 }
    }' "$f" > "$table.$i"
done
i=0
for f in "$@"; do
  i=$((i + 1))
  cmp -s "$table.$i" "$f" || cat "$table.$i" > "$f"
done
