#!/usr/bin/env bash
# Draws the pictures of docs/topology.md with the built plovex command:
#   scripts/topology-pictures.sh [build/bin/plovex]
set -euo pipefail
plovex=${1:-build/bin/plovex}
out=docs/topology
mkdir -p "$out"
draw() {  # name shape params... [--trajectory order]
  local name=$1
  shift
  "$plovex" matrix "$@" --picture "$out/$name.png" > /dev/null
}
draw chain chain masses=8
draw ring ring masses=12
# The stiff string is a scanu table (it bends); its links are those of
# second-neighbour, which a matrix can hold.
draw stiff second-neighbour masses=10
draw stiff-closed second-neighbour masses=12 closed=true
draw grid grid rows=4 cols=5
draw grid-wrap grid rows=4 cols=5 wrap=true
draw tri tri rows=5 cols=6
draw hex hex rows=5 cols=6
draw full full masses=8
draw random random masses=16 degree=3 seed=2
draw random-one-way random masses=16 degree=3 symmetric=false seed=2
draw spiral grid rows=5 cols=6 --trajectory spiral
draw snake tri rows=4 cols=6 --trajectory snake
draw bounce chain masses=8 --trajectory bounce
draw plucked-stiff-string second-neighbour masses=48 --trajectory bounce
draw struck-plate grid rows=12 cols=12 wrap=true --trajectory spiral
draw hex-membrane hex rows=10 cols=12 --trajectory snake
