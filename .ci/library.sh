#!/usr/bin/env bash
# The library as a consumer meets it: the README's example project, taken
# from README.md itself, built in a fresh folder that sets no C++ standard,
# with g++ and with clang++, through find_package(Tarvel) and through
# pkg-config (tarvel.pc), against the library component installed into a
# temporary prefix; each build is run on an assembly, a native image and a
# malformed image. Then tarvel-info, built on its own against that prefix,
# checked against the build's.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v pkg-config >/dev/null || missing+=(pkg-config)
command -v jq >/dev/null || missing+=(jq)
command -v clang++ >/dev/null || missing+=(clang)
[ -f /usr/include/nettle/sha1.h ] || missing+=(nettle-dev)
source .ci/packages.sh
install_missing "${missing[@]}"

fail() {
  echo "library check failed: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset release >/dev/null
cmake --build --preset release
prefix=$work/prefix
cmake --install build/release --prefix "$prefix" --component library >/dev/null

# The README's blocks that follow "<!-- library-example: NAME -->", each
# written to NAME.
example=$work/example
mkdir -p "$example"
awk -v out="$example" '
  /^<!-- library-example: [^ ]+ -->$/ { name = $3; next }
  name != "" && /^```/ { if (open) { open = 0; name = "" } else { open = 1; count++ } next }
  open { print > (out "/" name) }
  END { if (count != 2) exit 1 }' README.md || fail "README.md has not the two library-example blocks"
grep -q 'CMAKE_CXX_STANDARD\|cxx_std_\|-std=' "$example/CMakeLists.txt" && fail "the README's example sets a C++ standard"

version=$(sed -n 's/^project(Tarvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
grep -qx "#define TARVEL_VERSION_STRING \"$version\"" "$prefix/include/tarvel/Version.h" ||
  fail "the installed Version.h does not carry $version"

# The example's lines for three files: name, version and framework as
# tarvel-info gives them, and the malformed image's message.
sample=tests/data/edge-cs/edge-cs.dll
info=build/release/src/info/tarvel-info
expected_lines() {
  printf '%s\n' "$sample: $("$info" "$sample" | jq -r '"\(.name) \(.version), \(.framework), \(.references | length) references"')"
  printf '%s\n' "tests/data/native-mingw/tiny64.dll: no assembly"
  printf '%s\n' "tests/data/nonpe/mz-62-bytes.exe: malformed: $("$info" tests/data/nonpe/mz-62-bytes.exe | jq -r .message)"
}
expected_lines >"$work/expected"
# The library writes nothing itself: standard error stays empty, and a
# closed standard error (a malformed image among the files) is no failure.
check_run() {
  "$1" "$sample" tests/data/native-mingw/tiny64.dll tests/data/nonpe/mz-62-bytes.exe >"$work/actual" 2>"$work/errors" ||
    fail "$1 exited with $?"
  diff -u "$work/expected" "$work/actual" || fail "$1 printed other lines"
  [[ ! -s $work/errors ]] || fail "$1 wrote on standard error: $(cat "$work/errors")"
  "$1" tests/data/nonpe/mz-62-bytes.exe >/dev/null 2>&- || fail "$1 with standard error closed exited with $?"
}

for compiler in g++ clang++; do
  build=$work/cmake-$compiler
  cmake -S "$example" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" \
        -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$build" >/dev/null || fail "the README's example does not build with $compiler"
  check_run "$build/describe"

  # pkg-config: the same source, compiled and linked by hand.
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --exists tarvel || fail "pkg-config finds no tarvel.pc"
  [[ $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion tarvel) == "$version" ]] ||
    fail "tarvel.pc's version is not $version"
  # shellcheck disable=SC2046 # the flags are words
  "$compiler" -O2 -Wall -Wextra -Werror "$example/main.cpp" -o "$work/pkg-config-$compiler" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs tarvel) ||
    fail "the pkg-config consumer does not build with $compiler"
  check_run "$work/pkg-config-$compiler"
done
# tarvel-info, the worked example, built as a project of its own against the
# installed prefix alone (find_package(Tarvel), the installed headers), with
# g++ and clang++: it must write what the build's tarvel-info writes, byte
# for byte and with the same exit status, for a scan of tests/data, a file
# list with a missing path, and the usage and version texts.
info_runs() {
  local binary=$1 out=$2 status
  : >"$out"
  for arguments in "-r tests/data" "tests/data $sample tests/data/nonpe/mz-62-bytes.exe $work/no-such-file" \
                   "-r -- tests/data/edge-cs" "--help" "--version" "" "-x tests/data"; do
    status=0
    # shellcheck disable=SC2086 # the arguments are words
    "$binary" $arguments >>"$out" 2>&1 || status=$?
    printf 'exit %s after: %s\n' "$status" "$arguments" >>"$out"
  done
}
info_runs "$info" "$work/info-expected"
for compiler in g++ clang++; do
  build=$work/info-$compiler
  cmake -S src/info -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" \
        -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "src/info does not configure against the prefix"
  grep -q "^Tarvel_DIR:PATH=$prefix/" "$build/CMakeCache.txt" || fail "src/info did not find the installed package"
  cmake --build "$build" >/dev/null || fail "tarvel-info does not build with $compiler against the installed library"
  info_runs "$build/tarvel-info" "$work/info-actual"
  diff -u "$work/info-expected" "$work/info-actual" ||
    fail "tarvel-info built with $compiler against the prefix writes other bytes than the build's"
done
echo "library checks passed"
