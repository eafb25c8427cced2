#!/usr/bin/env bash
# clang-tidy (the checks of .clang-tidy) over src/ as the Windows build
# compiles it, so that the win32 sources and the code under _WIN32 are
# checked too; every finding is an error. Runs after .ci/windows.sh, through
# its compile database. clang takes mingw-w64's C and C++ library headers
# but its own compiler headers: GCC's intrinsics headers use builtins clang
# does not have.
set -euo pipefail
cd "$(dirname "$0")/.."

[[ -f build/windows/compile_commands.json ]] || { echo "run .ci/windows.sh first" >&2; exit 1; }
command -v run-clang-tidy-14 >/dev/null || { echo "clang-tidy-14 is missing" >&2; exit 1; }

# The C++ compiler's system include folders, without GCC's own
# (.../gcc/x86_64-w64-mingw32/<version>/include and include-fixed).
include_args=()
gcc_own='/gcc/x86_64-w64-mingw32/[^/]+/include(-fixed)?$'
while read -r folder; do
  folder=$(realpath -m "$folder")
  [[ $folder =~ $gcc_own ]] || include_args+=("-extra-arg=-isystem$folder")
done < <(x86_64-w64-mingw32-g++-posix -xc++ -E -v /dev/null 2>&1 |
  sed -n '/#include <...> search starts here/,/End of search list/p' | sed '1d;$d' | sed 's/^ *//')

log=build/windows/clang-tidy.log
run-clang-tidy-14 -p build/windows -j "$(nproc)" -quiet \
  -extra-arg=--target=x86_64-w64-mingw32 -extra-arg=-nostdinc++ "${include_args[@]}" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-unused-command-line-argument \
  -extra-arg=-Wno-ignored-optimization-argument "$PWD/src/" >"$log" 2>&1 ||
  {
    # run-clang-tidy colours clang-tidy's output even into a file.
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E ': (warning|error):' >&2 || true
    echo "clang-tidy found the above in the Windows build (all of it in $log)" >&2
    exit 1
  }
echo "clang-tidy: the Windows build's sources are clean"
