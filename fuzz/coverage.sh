#!/usr/bin/env bash
# Line coverage of the reader and the inspection reached by replaying the
# checked-in corpus (and, with --regressions, the regression inputs too)
# through the three targets, on the coverage preset (clang source-based
# coverage). Prints llvm-cov's report for src/reader and src/inspect; with
# --show FILE... also the annotated lines of those files.
set -euo pipefail
cd "$(dirname "$0")/.."

with_regressions=0
show=()
while (($#)); do
  case "$1" in
    --regressions) with_regressions=1 ;;
    --show) shift; show=("$@"); break ;;
    *) echo "usage: $0 [--regressions] [--show FILE...]" >&2; exit 2 ;;
  esac
  shift
done

cmake --preset coverage >/dev/null
cmake --build --preset coverage >/dev/null
profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
objects=()
for target in inspect metadata pe; do
  inputs=("fuzz/corpus/$target")
  ((with_regressions)) && inputs+=("fuzz/regressions/$target")
  LLVM_PROFILE_FILE="$profiles/$target.profraw" "build/coverage/fuzz/${target}_replay" "${inputs[@]}" 2>/dev/null
  objects+=(-object "build/coverage/fuzz/${target}_replay")
done
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"
llvm-cov-14 report "${objects[@]:1}" -instr-profile="$profiles/all.profdata" src/reader src/inspect
echo "src/reader alone:"
llvm-cov-14 report "${objects[@]:1}" -instr-profile="$profiles/all.profdata" src/reader | tail -1
if ((${#show[@]})); then
  llvm-cov-14 show "${objects[@]:1}" -instr-profile="$profiles/all.profdata" "${show[@]}"
fi
