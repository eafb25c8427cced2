#!/usr/bin/env bash
# Install and package checks, after the release build: the manual pages
# (mandoc lint, their footer, SEE ALSO and examples, and against the tool's
# behaviour), cmake --install into a temporary prefix with the completions,
# the README's install, man and uninstall lines in a new home folder, the
# library component through the consumer project in tests/package, and the
# .deb through lintian (against the README's table of accepted tags) and the
# README's apt lines.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v mandoc >/dev/null || missing+=(mandoc)
command -v lintian >/dev/null || missing+=(lintian)
command -v man >/dev/null || missing+=(man-db)
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v jq >/dev/null || missing+=(jq)
command -v zsh >/dev/null || missing+=(zsh)
command -v fish >/dev/null || missing+=(fish)
[[ -f /usr/share/bash-completion/bash_completion ]] || missing+=(bash-completion)
source .ci/packages.sh
install_missing "${missing[@]}"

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
page=build/release/man/tarvel.1
[[ -f $page ]] || fail "the build configured no $page"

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

# The footers name the project's version (mandoc lint: with every page below).
for configured in build/release/man/tarvel.1 build/release/man/tarvel-info.1; do
  [[ -f $configured ]] || fail "the build configured no $configured"
  footer=$(mandoc -T ascii "$configured" | tail -n 1)
  [[ $footer == "Tarvel $version "* ]] || fail "${configured##*/}'s footer is '$footer', without 'Tarvel $version'"
done

# Every field tarvel-info writes (for an assembly, a malformed image, a
# missing file) has an entry in its page.
info=build/release/src/info/tarvel-info
info_page=build/release/man/tarvel-info.1
"$info" "$sample" tests/data/nonpe/mz-62-bytes.exe "$work/no-such-file" |
  jq -r '[paths | .[] | strings] | .[]' | sort -u >"$work/info-fields" || true
[[ -s $work/info-fields ]] || fail "tarvel-info wrote no fields"
while read -r field; do
  grep -qE "^\.BR? $field( |$)" "$info_page" || fail "tarvel-info.1 does not document the field $field"
done <"$work/info-fields"

# Every switch of the usage text has an entry under OPTIONS.
"$tool" -h | tr -d '\r' | awk '/^-/ { print $1 }' >"$work/switches"
[[ -s $work/switches ]] || fail "no switch in the usage text"
while read -r switch; do
  awk -v entry=".B \\${switch}" 'previous == ".TP" && $0 == entry { found = 1 } { previous = $0 }
                                 END { exit !found }' "$page" || fail "tarvel.1 has no OPTIONS entry for $switch"
done <"$work/switches"

# The exit statuses of the table are the tool's.
status=0; "$tool" >/dev/null || status=$?
grep -qx "\\\\-1	${status}	T{" "$page" || fail "tarvel.1: no path gives $status, not the table's value"
status=0; "$tool" "$work/no-such-path" >/dev/null || status=$?
grep -qx "\\\\-2	${status}	T{" "$page" || fail "tarvel.1: a missing path gives $status, not the table's value"

# The file-mode examples print what the tool prints.
examples=0
while IFS= read -r command_line; do
  path=${command_line#\$ tarvel }
  path=${path//\\-/-}
  shown=$(grep -A1 -Fx -- "$command_line" "$page" | sed -n 2p | sed 's/\\-/-/g; s/\\&//g')
  actual=$("$tool" "$path" | tr -d '\r')
  [[ $shown == "$actual" ]] || fail "tarvel.1 shows '$shown' for $path, the tool prints '$actual'"
  examples=$((examples + 1))
done < <(grep -E '^\$ tarvel tests/data/[^ ]+$' "$page")
((examples > 0)) || fail "tarvel.1 has no file-mode example"

# --- cmake --install ----------------------------------------------------------

prefix=$work/prefix
cmake --install build/release --prefix "$prefix" >/dev/null
(cd "$prefix" && find . ! -type d | sort) >"$work/installed"
printf './%s\n' bin/tarvel bin/tarvel-info share/bash-completion/completions/tarvel \
       share/bash-completion/completions/tarvel-info share/doc/tarvel/LICENSE share/doc/tarvel/README.md \
       share/fish/vendor_completions.d/tarvel-info.fish share/fish/vendor_completions.d/tarvel.fish \
       share/man/man1/tarvel-info.1 share/man/man1/tarvel.1 share/zsh/site-functions/_tarvel \
       share/zsh/site-functions/_tarvel-info |
  diff -u - "$work/installed" || fail "cmake --install installed other files than the tool's"
"$prefix/bin/tarvel" -h >"$work/usage" || fail "installed tarvel -h exited with $?"
"$tool" -h | cmp - "$work/usage" || fail "installed tarvel -h differs from the build's"
check_scan "$prefix/bin/tarvel"
.ci/completions.sh "$prefix" site-functions

# Every installed manual page: mandoc -T lint clean, SEE ALSO naming the
# related tools and every other page, and its marked examples printing what
# they show, run with the installed programs.
pages=("$prefix"/share/man/man1/*.1)
for installed_page in "${pages[@]}"; do
  lint=$(mandoc -T lint -W warning "$installed_page" 2>&1) || fail "mandoc -T lint: $lint"
  [[ -z $lint ]] || fail "mandoc -T lint: $lint"
  see_also=$(awk '/^\.SH / { in_section = $0 == ".SH SEE ALSO"; next } in_section' "$installed_page" | sed 's/\\-/-/g')
  name=${installed_page##*/}
  for other in file.1 monodis.1 yara.1 "${pages[@]##*/}"; do
    [[ $other == "$name" ]] && continue
    grep -qE "^\.BR ${other%.1} \(1\)" <<<"$see_also" || fail "$name: SEE ALSO does not name ${other%.1}(1)"
  done
done
.ci/man-examples.sh "$prefix/bin" "${pages[@]}"
# The comparison fails when the page shows another count or another line.
sed 's/^Count: /Count: 1/' "$prefix/share/man/man1/tarvel.1" >"$work/planted-count.1"
sed 's/^\\&\.NET Framework 4\.5, v1\.0\.0\.0$/\\\&.NET Framework 4.5, v1.0.0.1/' \
  "$prefix/share/man/man1/tarvel.1" >"$work/planted-version.1"
sed 's/^edge\\-cs 1\.0\.0\.0,/edge\\-cs 1.0.0.1,/' "$prefix/share/man/man1/tarvel-info.1" >"$work/planted-info-version.1"
for planted in "$work"/planted-*.1; do
  original=$prefix/share/man/man1/tarvel.1
  [[ $planted == */planted-info-* ]] && original=$prefix/share/man/man1/tarvel-info.1
  ! cmp -s "$planted" "$original" || fail "${planted##*/}: the page holds nothing to change"
  ! .ci/man-examples.sh "$prefix/bin" "$planted" 2>/dev/null || fail "man-examples.sh passes ${planted##*/}"
done

# --- The README's install lines, as printed --------------------------------------

# Run in a new home folder, so ~/.local is a fresh prefix, with a plain PATH
# and no other environment. Each line is one indented line of README.md.
readme_line() {
  local lines
  lines=$(grep -E "^    $1" README.md | sed 's/^    //')
  [[ -n $lines && $(wc -l <<<"$lines") -eq 1 ]] || fail "README.md has not one indented line matching '$1': '$lines'"
  printf '%s\n' "$lines"
}
readme_code() {  # an inline `code` text of README.md matching the pattern
  grep -oE "\`$1\`" README.md | head -n 1 | tr -d '`' | grep . || fail "README.md has no \`$1\`"
}
install_line=$(readme_line 'cmake --install build/release --prefix ~/\.local$')
path_line=$(readme_line 'export PATH=.*\.local/bin')
uninstall_line=$(readme_line '.*build/release/install_manifest\.txt')
deb_line=$(readme_line '.*apt install \./build/release/tarvel_')
remove_line=$(readme_line 'apt remove tarvel$')
zsh_line=$(readme_code 'fpath\+=\([^`]*\)')
fish_line=$(readme_code 'set -a fish_complete_path [^`]*')
home=$work/home
mkdir -p "$home"
in_new_home() { env -i HOME="$home" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
in_new_home bash -c "$install_line" >/dev/null || fail "README: '$install_line' failed"
found=$(in_new_home bash -c "$path_line"'; command -v tarvel; man -w tarvel') ||
  fail "README: tarvel or its manual not found after '$path_line': $found"
[[ $found == "$home/.local/bin/tarvel"$'\n'"$home/.local/share/man/man1/tarvel.1" ]] ||
  fail "README: after '$path_line', tarvel and man -w tarvel give '$found'"
found=$(in_new_home bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader tarvel; complete -p tarvel')
[[ $found == *" tarvel" ]] || fail "bash-completion does not load tarvel's completion from ~/.local: '$found'"
found=$(in_new_home zsh -f -c "$zsh_line"'; autoload -Uz compinit; compinit -u -D; print -r -- ${_comps[tarvel]}')
[[ $found == _tarvel ]] || fail "README: zsh does not find tarvel's completion after '$zsh_line': '$found'"
found=$(in_new_home bash -c "$path_line"'; fish -c "$1; complete -C \"tarvel -\"" | cut -f1 | sort | tr "\n" " "' _ "$fish_line")
[[ $found == "-d -h -r " ]] || fail "README: fish completes '$found' for 'tarvel -' after '$fish_line'"
in_new_home bash -c "$uninstall_line" || fail "README: '$uninstall_line' failed"
left=$(cd "$home" && find . ! -type d)
[[ -z $left ]] || fail "README: '$uninstall_line' left $left"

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
# A support header is installed only because an installed header includes it.
while read -r header; do
  name=tarvel/$header
  grep -rqF "#include \"$name\"" "$prefix/include/tarvel" || fail "$name is installed but no public header needs it"
done < <(grep -v '^#' doc/support-headers.txt | grep .)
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
# The package's own files: each program with its manual page and its
# completions, and no example address anywhere in it.
unpacked=$work/deb
dpkg-deb -x "$deb" "$unpacked"
dpkg-deb -e "$deb" "$unpacked/DEBIAN"
for program in "$unpacked"/usr/bin/*; do
  name=${program##*/}
  for file in usr/share/man/man1/$name.1.gz usr/share/bash-completion/completions/$name \
              usr/share/zsh/vendor-completions/_$name usr/share/fish/vendor_completions.d/$name.fish; do
    [[ -f $unpacked/$file ]] || fail "the .deb has $name but not /$file"
  done
done
.ci/completions.sh "$unpacked/usr" vendor-completions
grep -rlzi 'example\.\(org\|com\|net\)' "$unpacked" && fail "the .deb names an example address"
zgrep -qi 'example\.\(org\|com\|net\)' "$unpacked"/usr/share/doc/tarvel/changelog.gz && fail "the changelog names an example address"
[[ $(dpkg-deb -f "$deb" Maintainer) == ?*' <'?*@?*'>' ]] || fail "Maintainer is not 'Name <address>': $(dpkg-deb -f "$deb" Maintainer)"

# lintian with its informational and pedantic tags: every E, W or I tag must
# be in the README's table of accepted tags, with a reason.
lintian_status=0
lintian -I --pedantic --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
cat "$work/lintian"
((lintian_status == 0 || lintian_status == 1)) || fail "lintian exited with $lintian_status"
awk '/^\| lintian tag \| reason \|$/ { table = 1; next } table && !/^\|/ { exit }
     table && match($0, /^\| `[a-z0-9.+-]+` \| *[^ |]/) { split($0, cells, "`"); print cells[2] }' README.md |
  sort -u >"$work/accepted-tags"
sed -nE 's/^[EWI]: [^ ]+: ([a-z0-9.+-]+).*/\1/p' "$work/lintian" | sort -u >"$work/tags"
unexpected=$(comm -23 "$work/tags" "$work/accepted-tags")
[[ -z $unexpected ]] || fail "lintian tags not in the README's table, with a reason: $(echo $unexpected)"

if [ "$(id -u)" -ne 0 ]; then
  echo "note: not root; the .deb was built and linted but not installed"
elif [[ $(dpkg-query -W -f='${Status}' tarvel 2>/dev/null) == *' installed' ]]; then
  echo "note: a tarvel package is installed on this machine already; the .deb was not installed over it"
else
  # The README's lines, as printed: the package built and installed with
  # apt, removed with apt (answered yes, as a user would).
  trap 'dpkg -r tarvel >/dev/null 2>&1 || true; cleanup' EXIT
  rm -f build/release/tarvel_*.deb
  bash -c "$deb_line" </dev/null >"$work/apt-install" 2>&1 || { cat "$work/apt-install"; fail "README: '$deb_line' failed"; }
  hash -r
  [[ $(command -v tarvel) == /usr/bin/tarvel ]] || fail "tarvel from the .deb is not /usr/bin/tarvel: $(command -v tarvel)"
  expected_file_line "$sample" | cmp - <(tarvel "$sample") || fail "the packaged tarvel's line for $sample"
  check_scan /usr/bin/tarvel
  for program in "$unpacked"/usr/bin/*; do
    name=${program##*/}
    [[ $(man -w "$name") == /usr/share/man/man1/$name.1.gz ]] || fail "man -w $name: $(man -w "$name" 2>&1)"
  done
  .ci/completions.sh /usr vendor-completions
  # Each shell finds them where the package put them, with no setting.
  found=$(bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader tarvel; complete -p tarvel')
  [[ $found == *" tarvel" ]] || fail "bash-completion does not load the packaged completion: '$found'"
  found=$(zsh -f -c 'autoload -Uz compinit; compinit -u -D; print -r -- ${_comps[tarvel]}')
  [[ $found == _tarvel ]] || fail "zsh does not find the packaged completion: '$found'"
  found=$(mkdir -p "$work/fish-home" && HOME=$work/fish-home fish -c 'complete -C "tarvel -"' | cut -f1 | sort | tr '\n' ' ')
  [[ $found == "-d -h -r " ]] || fail "fish completes '$found' for 'tarvel -' from the package"
  [[ $(tarvel-info "$sample" | jq -r '"\(.framework), v\(.version)"') == $(tarvel "$sample" | tr -d '\r') ]] ||
    fail "the packaged tarvel-info's framework and version for $sample are not tarvel's"
  bash -c "$remove_line" < <(yes) >"$work/apt-remove" 2>&1 || { cat "$work/apt-remove"; fail "README: '$remove_line' failed"; }
  trap cleanup EXIT
  hash -r
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' >"$work/packaged"
  while read -r file; do
    [[ ! -e $file ]] || fail "'$remove_line' left $file"
  done <"$work/packaged"
fi
echo "install checks passed"
