#!/bin/sh
# Runs every benchmark program of the build.
set -e
bindir=${1:-build/release/bin}
for b in "$bindir"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
