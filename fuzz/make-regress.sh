#!/usr/bin/env bash
# Writes the regression inputs too large to keep in the tree into
# OUT/regress/patch (beside those of fuzz/regress), and one that takes most
# of a minute under the sanitizers into OUT/slow/patch.
# Usage: fuzz/make-regress.sh OUT
set -euo pipefail
out=$1
rm -rf "$out/regress" "$out/slow"
mkdir -p "$out/regress/patch" "$out/slow/patch"

repeat() { yes -- "$1" | head -n "$2" | tr -d '\n'; }
note='[[note]]
instr = "x"
start = 0
dur = 0.01'
# statement FOLDER NAME TEXT: an instrument of one statement, and its note.
statement() {
  printf '[instr.x]\ncode = """\n%s\nout(0)\n"""\n%s\n' "$3" "$note" > "$out/$1/patch/$2.toml"
}

# Nesting at and past any sane limit, long chains of signs, long sums.
statement regress nested-8000 "ix = $(repeat '(' 8000)1$(repeat ')' 8000)"
statement regress unary-minus-50000 "ix = $(repeat '-' 50000)1"
statement regress sum-50000 "ix = $(repeat 'p3 + ' 50000)p3"
statement slow sum-1000000 "ix = $(repeat 'p3 + ' 1000000)p3"
statement regress nested-256 "ix = $(repeat '(' 256)1$(repeat ')' 256)"
statement regress nested-257 "ix = $(repeat '(' 257)1$(repeat ')' 257)"

# 80 000 tables of one value each: the check for numbers given twice.
{
  printf '[table.%d]\nvalues = [1]\n' $(seq 1 80000)
  printf '[instr.x]\ncode = """\nout(0)\n"""\n%s\n' "$note"
} > "$out/regress/patch/tables-80000.toml"
