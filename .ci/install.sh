#!/usr/bin/env bash
# Install and package checks, after the release build: the manual page
# (mandoc lint, and against the tool's behaviour), cmake --install into a
# temporary prefix, the library component through the consumer project in
# tests/package, and the .deb through lintian and dpkg.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v mandoc >/dev/null || missing+=(mandoc)
command -v lintian >/dev/null || missing+=(lintian)
command -v man >/dev/null || missing+=(man-db)
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v jq >/dev/null || missing+=(jq)
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

fail() {
  echo "install check failed: $*" >&2
  exit 1
}

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

cmake --preset release >/dev/null
cmake --build --preset release
tool=build/release/src/app/tarvel
version=$(sed -n 's/^project(Tarvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no version in project(Tarvel VERSION ...)"
sample=tests/data/edge-cs/edge-cs.dll

# The corpus's expectations, as the lines a scan of tests/data gives, less
# the running numbers: "path: output" and "path: message".
awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
            $col["expected_output"] != "" { print "tests/data/" $col["path"] ": " $col["expected_output"] }' \
  tests/data/corpus.tsv | sort >"$work/expected-reports"
awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
            $col["expected_stderr"] != "" { print "tests/data/" $col["path"] ": " $col["expected_stderr"] }' \
  tests/data/corpus.tsv | sort >"$work/expected-messages"
[[ -s $work/expected-reports ]] || fail "no assembly in tests/data/corpus.tsv"

# The corpus's line for one file in file mode, with its CR LF.
expected_file_line() {
  awk -F'\t' -v path="${1#tests/data/}" 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
              $col["path"] == path { printf "%s\r\n", $col["expected_output"] }' tests/data/corpus.tsv
}

# Runs `tarvel -r tests/data` with the given binary and checks it against the
# corpus: every assembly reported once, numbered 1, 2, ... in order, every
# malformed image's message on standard error, exit status 0.
check_scan() {
  local binary=$1 status=0
  "$binary" -r tests/data >"$work/scan.out" 2>"$work/scan.err" || status=$?
  ((status == 0)) || fail "$binary -r tests/data exited with $status"
  grep -qv $'\r$' "$work/scan.out" "$work/scan.err" && fail "$binary: a line without CR LF"
  tr -d '\r' <"$work/scan.out" | awk -v binary="$binary" '
      { n = index($0, ". "); if (substr($0, 1, n - 1) != NR) { print binary ": line " NR " numbered wrong: " $0; exit 1 } }' \
    || fail "report numbering"
  tr -d '\r' <"$work/scan.out" | sed 's/^[0-9]*\. //' | sort | diff -u "$work/expected-reports" - \
    || fail "$binary -r tests/data: report lines differ from tests/data/corpus.tsv"
  tr -d '\r' <"$work/scan.err" | sort | diff -u "$work/expected-messages" - \
    || fail "$binary -r tests/data: messages differ from tests/data/corpus.tsv"
}

# --- The manual page ---------------------------------------------------------

for page in man/tarvel.1 man/tarvel-info.1; do
  lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint $page: $lint"
  [[ -z $lint ]] || fail "mandoc -T lint $page: $lint"
done
# Every field tarvel-info writes (for an assembly, a malformed image, a
# missing file) has an entry in its page.
build/release/src/info/tarvel-info "$sample" tests/data/nonpe/mz-62-bytes.exe "$work/no-such-file" |
  jq -r '[paths | .[] | strings] | .[]' | sort -u >"$work/info-fields" || true
[[ -s $work/info-fields ]] || fail "tarvel-info wrote no fields"
while read -r field; do
  grep -qE "^\.BR? $field( |$)" man/tarvel-info.1 || fail "tarvel-info.1 does not document the field $field"
done <"$work/info-fields"

# Every switch of the usage text has an entry under OPTIONS.
"$tool" -h | tr -d '\r' | awk '/^-/ { print $1 }' >"$work/switches"
[[ -s $work/switches ]] || fail "no switch in the usage text"
while read -r switch; do
  awk -v entry=".B \\${switch}" 'previous == ".TP" && $0 == entry { found = 1 } { previous = $0 }
                                 END { exit !found }' man/tarvel.1 || fail "tarvel.1 has no OPTIONS entry for $switch"
done <"$work/switches"

# The exit statuses of the table are the tool's.
status=0; "$tool" >/dev/null || status=$?
grep -qx "\\\\-1	${status}	T{" man/tarvel.1 || fail "tarvel.1: no path gives $status, not the table's value"
status=0; "$tool" "$work/no-such-path" >/dev/null || status=$?
grep -qx "\\\\-2	${status}	T{" man/tarvel.1 || fail "tarvel.1: a missing path gives $status, not the table's value"

# The file-mode examples print what the tool prints.
examples=0
while IFS= read -r command_line; do
  path=${command_line#\$ tarvel }
  path=${path//\\-/-}
  shown=$(grep -A1 -Fx -- "$command_line" man/tarvel.1 | sed -n 2p | sed 's/\\-/-/g; s/\\&//g')
  actual=$("$tool" "$path" | tr -d '\r')
  [[ $shown == "$actual" ]] || fail "tarvel.1 shows '$shown' for $path, the tool prints '$actual'"
  examples=$((examples + 1))
done < <(grep -E '^\$ tarvel tests/data/[^ ]+$' man/tarvel.1)
((examples > 0)) || fail "tarvel.1 has no file-mode example"

# --- cmake --install ----------------------------------------------------------

prefix=$work/prefix
cmake --install build/release --prefix "$prefix" >/dev/null
(cd "$prefix" && find . ! -type d | sort) >"$work/installed"
printf './%s\n' bin/tarvel bin/tarvel-info share/doc/tarvel/LICENSE share/doc/tarvel/README.md share/man/man1/tarvel-info.1 \
    share/man/man1/tarvel.1 |
  diff -u - "$work/installed" || fail "cmake --install installed other files than the tool's"
"$prefix/bin/tarvel" -h >"$work/usage" || fail "installed tarvel -h exited with $?"
"$tool" -h | cmp - "$work/usage" || fail "installed tarvel -h differs from the build's"
check_scan "$prefix/bin/tarvel"

# --- The library component and a consumer -------------------------------------

cmake --install build/release --prefix "$prefix" --component library >/dev/null
# Exactly the headers that doc/api-headers.txt and doc/support-headers.txt
# list: a header installed beyond them fails, and so does one missing.
grep -hv '^#' doc/api-headers.txt doc/support-headers.txt | grep . | sort >"$work/listed-headers"
(cd "$prefix/include/tarvel" && find . -type f | sed 's@^\./@@' | sort) >"$work/installed-headers"
diff -u "$work/listed-headers" "$work/installed-headers" ||
  fail "the installed headers are not those of doc/api-headers.txt and doc/support-headers.txt"
[[ $(find "$prefix/include" -mindepth 1 -maxdepth 1) == "$prefix/include/tarvel" ]] || fail "files beside include/tarvel/"
find "$prefix/include/tarvel" -path '*/posix/*' -o -path '*/win32/*' | grep . && fail "OS-specific headers installed"
for header in "$prefix"/include/tarvel/platform/*.h; do
  name=tarvel/platform/${header##*/}
  grep -rqF "#include \"$name\"" "$prefix/include/tarvel" || fail "$name is installed but no public header needs it"
done
# Each header stands alone with only the prefix's include folder on the path.
(cd "$prefix/include" && find tarvel -name '*.h' | sort) >"$work/headers"
while read -r header; do
  echo "#include <$header>" | g++ -std=c++20 -fsyntax-only -Werror -I"$prefix/include" -x c++ - \
    || fail "installed $header does not compile on its own"
done <"$work/headers"

for compiler in g++ clang++; do
  consumer=$work/consumer-$compiler
  cmake -S tests/package -B "$consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$consumer" >/dev/null || fail "the consumer does not build with $compiler"
  # An assembly, a native image and a malformed one: the consumer writes what
  # the installed tool writes in file mode, on both streams.
  for file in "$sample" tests/data/native-mingw/tiny64.dll tests/data/nonpe/mz-62-bytes.exe; do
    tool_status=0; "$prefix/bin/tarvel" "$file" >"$work/tool.out" 2>"$work/tool.err" || tool_status=$?
    consumer_status=0; "$consumer/tarvel_consumer" "$file" >"$work/consumer.out" 2>"$work/consumer.err" || consumer_status=$?
    ((tool_status == 0 && consumer_status == 0)) || fail "$file: tool exited $tool_status, consumer $consumer_status"
    cmp "$work/tool.out" "$work/consumer.out" || fail "$file: the $compiler consumer's output differs from the tool's"
    cmp "$work/tool.err" "$work/consumer.err" || fail "$file: the $compiler consumer's messages differ from the tool's"
  done
done
expected_file_line "$sample" | cmp - <("$work/consumer-g++/tarvel_consumer" "$sample") \
  || fail "the consumer's line for $sample is not the corpus's"

# --- The .deb -----------------------------------------------------------------

rm -f build/release/tarvel_*.deb
(cd build/release && cpack -G DEB >/dev/null)
deb=build/release/tarvel_${version}_amd64.deb
[[ -f $deb ]] || fail "cpack made no $deb: $(ls build/release/*.deb 2>/dev/null)"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] || fail "Depends lacks libc6 or libstdc++6: $depends"
for packaged in ./usr/bin/tarvel-info ./usr/share/man/man1/tarvel.1.gz ./usr/share/man/man1/tarvel-info.1.gz; do
  dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qxF "$packaged" || fail "the .deb has no $packaged"
done
dpkg-deb -c "$deb" | grep -E 'include/|\.a$|cmake/' && fail "the .deb carries the library component"
# lintian prints E: for errors and W: for warnings; informational tags pass.
lintian_status=0
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
cat "$work/lintian"
grep -E '^[EW]: ' "$work/lintian" && fail "lintian reports errors or warnings"
((lintian_status == 0)) || fail "lintian exited with $lintian_status"

if [ "$(id -u)" -ne 0 ]; then
  echo "note: not root; the .deb was built and linted but not installed"
elif dpkg-query -W -f='${Status}' tarvel 2>/dev/null | grep -q 'installed'; then
  echo "note: a tarvel package is installed on this machine already; the .deb was not installed over it"
else
  trap 'dpkg -r tarvel >/dev/null 2>&1 || true; cleanup' EXIT
  dpkg -i "$deb" >/dev/null
  hash -r
  [[ $(command -v tarvel) == /usr/bin/tarvel ]] || fail "tarvel from the .deb is not /usr/bin/tarvel: $(command -v tarvel)"
  expected_file_line "$sample" | cmp - <(tarvel "$sample") || fail "the packaged tarvel's line for $sample"
  check_scan /usr/bin/tarvel
  [[ $(man -w tarvel) == /usr/share/man/man1/tarvel.1.gz ]] || fail "man -w tarvel: $(man -w tarvel 2>&1)"
  [[ $(man -w tarvel-info) == /usr/share/man/man1/tarvel-info.1.gz ]] || fail "man -w tarvel-info: $(man -w tarvel-info 2>&1)"
  [[ $(tarvel-info "$sample" | jq -r '"\(.framework), v\(.version)"') == $(tarvel "$sample" | tr -d '\r') ]] ||
    fail "the packaged tarvel-info's framework and version for $sample are not tarvel's"
  dpkg -r tarvel >/dev/null
  trap cleanup EXIT
  hash -r
  [[ ! -e /usr/bin/tarvel && ! -e /usr/bin/tarvel-info && ! -e /usr/share/man/man1/tarvel.1.gz ]] ||
    fail "dpkg -r left the tool's files"
fi
echo "install checks passed"
