#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64, its tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(mingw-w64)
command -v wine >/dev/null || missing+=(wine)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=(googletest)
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The same settings as the windows preset, for the prefix set-up below.
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

cmake --preset windows
cmake --build --preset windows

# A new prefix takes 10 to 20 s to set up; do it once, and let the
# processes of its first boot end, before the tests start Wine two at a time.
mkdir -p "$WINEPREFIX"
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
wineserver -w || true

# Under Wine a test program very rarely fails to start (seen once in a
# handful of clean runs, with no output at all); such a test is run again,
# up to three times in all. A real failure fails every time.
ctest --preset windows --repeat until-pass:3

# Let this prefix's wineserver finish before the script ends.
wineserver -w || true
