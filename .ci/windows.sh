#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64, its tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(mingw-w64)
command -v wine >/dev/null || missing+=(wine)
command -v jq >/dev/null || missing+=(jq)
command -v run-clang-tidy-14 >/dev/null || missing+=(clang-tidy-14)
[[ -f /usr/include/nlohmann/json.hpp ]] || missing+=(nlohmann-json3-dev)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=(googletest)
source .ci/packages.sh
install_missing "${missing[@]}"

# The same settings as the windows preset, for the prefix set-up below.
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

cmake --preset windows
cmake --build --preset windows

# A new prefix takes 10 to 20 s to set up; do it once, and let the
# processes of its first boot end, before the tests start Wine two at a time.
mkdir -p "$WINEPREFIX"
setarch -R wine cmd /c exit </dev/null >/dev/null 2>&1 || true
wineserver -w || true

# The tests run Wine with the address space laid out the same every time
# (setarch -R, see cmake/mingw-w64-x86_64.cmake): laid out at random, a test
# program very rarely failed to start. A test that fails here fails for real.
ctest --preset windows

# The .zip: made by cpack from a release build, it holds exactly tarvel.exe
# and tarvel-info.exe under bin/, tarvel-info's manual page under man/ and,
# beside them, the README and LICENSE, all under one top folder named like
# the file, and the programs unpacked from it run under Wine.
version=$(sed -n 's/^project(Tarvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release
zip_name=tarvel-${version}-win64
rm -f build/windows-release/*.zip
(cd build/windows-release && cpack -G ZIP >/dev/null)
zip_file=build/windows-release/$zip_name.zip
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip_file" -d "$unpacked"
# The listing's top: what a user sees on opening the .zip and its folder.
if ! printf '%s\n' "$zip_name/" "$zip_name/LICENSE" "$zip_name/README.md" "$zip_name/bin/" "$zip_name/man/" |
     diff -u - <(unzip -Z1 "$zip_file" | awk -F/ -v top="$zip_name" 'BEGIN { print top "/" }
                   $1 != top { print; next }
                   NF == 2 && $2 != "" { print; next }
                   { print top "/" (NF > 2 ? $2 "/" : "") }' | sort -u); then
  echo "$zip_file: its top folder holds other entries than bin/, man/, LICENSE and README.md" >&2
  exit 1
fi
if ! printf "./$zip_name/%s\n" LICENSE README.md bin/tarvel-info.exe bin/tarvel.exe man/tarvel-info.1 |
     diff -u - <(cd "$unpacked" && find . ! -type d | sort); then
  echo "$zip_file holds other files than the tool's" >&2
  exit 1
fi
cmp "$unpacked/$zip_name/README.md" README.md && cmp "$unpacked/$zip_name/LICENSE" LICENSE
sample=edge-cs/edge-cs.dll
expected=$(awk -F'\t' -v path="$sample" '$1 == path { printf "%s\r\nx", $12 }' tests/data/corpus.tsv)
if [[ $(head -1 tests/data/corpus.tsv | cut -f12) != expected_output || -z ${expected%$'\r\nx'} ]]; then
  echo "tests/data/corpus.tsv gives no expected_output for $sample" >&2
  exit 1
fi
actual=$(setarch -R wine "$unpacked/$zip_name/bin/tarvel.exe" "tests/data/$sample"; echo x)
# Both texts end in "x" so that $(...) keeps their line ends.
if [[ $actual != "$expected" ]]; then
  echo "tarvel.exe from $zip_file printed '${actual%x}' for tests/data/$sample, not '${expected%x}'" >&2
  exit 1
fi

# tarvel-info.exe from the .zip: one JSON line, LF-ended, whose framework and
# version are tarvel's.
info_line=$(wine "$unpacked/$zip_name/bin/tarvel-info.exe" "tests/data/$sample"; echo x)
if [[ ${info_line%x} == *$'\r'* ]] || ! info_text=$(jq -r '"\(.framework), v\(.version)"' <<<"${info_line%x}") ||
   [[ $info_text$'\r\nx' != "$expected" ]]; then
  echo "tarvel-info.exe from $zip_file wrote '${info_line%x}' for tests/data/$sample" >&2
  exit 1
fi

# Let this prefix's wineserver finish before the script ends.
wineserver -w || true

# The bug-finding checks over the sources as this build compiles them.
.ci/tidy-windows.sh
