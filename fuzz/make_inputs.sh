#!/usr/bin/env bash
# Remakes the fuzz inputs kept in the repository from their sources:
# fuzz/regressions/ (the crafted regression inputs, written by the generator
# in fuzz/make_inputs.cpp; inputs kept from fuzz findings stay as they are)
# and fuzz/corpus/<target>/ (the sample files of tests/data up to 64 KiB,
# their metadata blocks and variants, the builder-made seeds, and what the
# corpus already holds, minimised with libFuzzer's -merge=1; all but the
# built seeds are cut to 4 KiB an input to keep the corpus small). With CAMPAIGN=<folder>, the inputs of a
# campaign in <folder>/<target>/corpus are merged in too. Needs clang 14
# with libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target tarvel_make_fuzz_inputs
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

raw=$(mktemp -d)
trap 'rm -rf "$raw"' EXIT
build/release/fuzz/tarvel_make_fuzz_inputs regressions tests/data fuzz/regressions
build/release/fuzz/tarvel_make_fuzz_inputs seeds tests/data "$raw"

for target in inspect metadata pe; do
  fresh="fuzz/corpus/$target.new"
  rm -rf "$fresh"
  mkdir -p "$fresh"
  # The built seeds whole first (the heap-sort one needs its 3,000 rows),
  # then the rest cut to 4 KiB.
  build/fuzz/fuzz/${target}_fuzzer -merge=1 -max_len=65536 -rss_limit_mb=2048 -timeout=10 "$fresh" \
    "$raw/built/$target" 2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || true
  sources=("$raw/$target")
  [ -d "fuzz/corpus/$target" ] && sources+=("fuzz/corpus/$target")
  [ -n "${CAMPAIGN:-}" ] && sources+=("$CAMPAIGN/$target/corpus")
  build/fuzz/fuzz/${target}_fuzzer -merge=1 -max_len=4096 -rss_limit_mb=2048 -timeout=10 "$fresh" "${sources[@]}" 2>&1 |
    grep -E '^MERGE-OUTER: [0-9]+ new files' || true
  rm -rf "fuzz/corpus/$target"
  mv "$fresh" "fuzz/corpus/$target"
done
du -sh fuzz/corpus/* fuzz/regressions/*
