#!/usr/bin/env bash
# tarvel-info's command line end to end: exit statuses, --help and
# --version, the walk over files whose names are not valid UTF-8 or hold
# control characters, a path that cannot be read, and a closed output.
#
# Usage: check-command-line.sh TARVEL_INFO TARVEL DATA_FOLDER VERSION
set -uo pipefail
info=$1 tool=$2 data=$3 version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
run() { status=0; "$info" "$@" >"$work/out" 2>"$work/err" || status=$?; }

run; [[ $status == 2 && ! -s $work/out && -s $work/err ]] || fail "no path: status $status"
run -x "$data"; [[ $status == 2 && ! -s $work/out ]] || fail "unknown option: status $status"
run --help; [[ $status == 0 ]] && grep -q '^Usage: tarvel-info' "$work/out" || fail "--help: status $status"
run --version; [[ $status == 0 && $(cat "$work/out") == "tarvel-info $version" ]] || fail "--version: '$(cat "$work/out")'"

# A tree: an assembly under a name with a lone 0xFF byte, one whose name
# holds a line feed and a 0x01, a native image in a sub-folder.
sample=$data/edge-cs/edge-cs.dll
tree=$work/tree
mkdir -p "$tree/sub"
cp "$sample" "$tree/$(printf 'bad\xffname.dll')"
cp "$sample" "$tree/$(printf 'line\nfeed\x01.dll')"
cp "$data/native-mingw/tiny64.dll" "$tree/sub/native.dll"

run "$tree"
[[ $status == 0 ]] || fail "flat walk: status $status"
[[ $(wc -l <"$work/out") == 2 ]] || fail "flat walk: $(wc -l <"$work/out") lines, not the root's 2 files"
run -r "$tree"
[[ $status == 0 ]] || fail "recursive walk: status $status"
jq -e . "$work/out" >/dev/null || fail "recursive walk: not JSON lines"
[[ $(jq -s length "$work/out") == 3 && $(wc -l <"$work/out") == 3 ]] || fail "recursive walk: not 3 objects on 3 lines"
grep -q $'\r' "$work/out" && fail "a CR in the output"
# The files of the root come first, then the sub-folder's.
[[ $(jq -r .path "$work/out" | tail -1) == "$tree/sub/native.dll" ]] || fail "walk order: $(jq -r .path "$work/out")"
[[ $(jq -r 'select(.path_hex) | .path_hex' "$work/out") == $(printf '%s' "$tree/bad" | od -An -tx1 | tr -d ' \n')ff6e616d652e646c6c ]] ||
  fail "path_hex: $(jq -r .path_hex "$work/out")"
[[ $(jq -r 'select(.path_hex) | .path' "$work/out") == "$tree/bad"$'\xef\xbf\xbd'"name.dll" ]] || fail "U+FFFD in the path"
[[ $(jq -r 'select(.path | contains("feed")) | .path' "$work/out") == "$tree/line"$'\n'"feed"$'\x01'".dll" ]] ||
  fail "control characters not kept exactly"
[[ $(jq -r 'select(.path | contains("feed")) | has("path_hex")' "$work/out") == false ]] || fail "path_hex for valid UTF-8"
[[ $(jq -r .framework "$work/out" | head -1) == "$("$tool" "$sample" | tr -d '\r' | sed 's/, v.*//')" ]] ||
  fail "framework differs from tarvel's line"

# A missing path among good ones: an "error" object in its place, the scan
# goes on, status 1.
run "$sample" "$work/no-such-file" "$sample"
[[ $status == 1 ]] || fail "missing path: status $status"
[[ $(jq -r 'if .error then "error" else .kind end' "$work/out" | tr '\n' ' ') == "assembly error assembly " ]] ||
  fail "missing path: $(cat "$work/out")"
[[ $(jq -r 'select(.error) | .error' "$work/out") == "FileNotFoundException: No file or folder of this name." ]] ||
  fail "missing path's error: $(jq -r 'select(.error) | .error' "$work/out")"
# "--" ends the options: "-r" after it is a path (missing here).
run -- -r; [[ $status == 1 && $(jq -r .path "$work/out") == "-r" ]] || fail "-- then -r: status $status"

# Standard output a closed pipe: the program is not killed by SIGPIPE.
# The reader ("true") is gone before the first line is written.
{ sleep 0.3; "$info" -r "$data" 2>"$work/err"; echo $? >"$work/status"; } | true
[[ $(cat "$work/status") == 0 && ! -s $work/err ]] || fail "closed output: status $(cat "$work/status"), $(cat "$work/err")"

# An output that cannot be written (a full device): the run ends with
# status 1 and says why on standard error, whatever it was writing; a
# usage error keeps status 2. When standard error cannot be written either,
# the status alone tells it, and the program is never killed by its own
# failure. Each row: the case, the arguments, where each stream goes, the
# status expected, and whether standard error must name the failed write.
if [[ -w /dev/full ]]; then
  full_output_cases=(
    "help|--help|full|file|1|yes"
    "version|--version|full|file|1|yes"
    "scan|-r $data|full|file|1|yes"
    "scan, both streams full|-r $data|full|full|1|no"
    "help, both streams full|--help|full|full|1|no"
    "no path, errors full||file|full|2|no"
    "unknown option, errors full|-x|file|full|2|no"
  )
  for row in "${full_output_cases[@]}"; do
    IFS='|' read -r name arguments out_to err_to expected names_write <<<"$row"
    out=$work/out err=$work/err
    [[ $out_to == full ]] && out=/dev/full
    [[ $err_to == full ]] && err=/dev/full
    : >"$work/err"
    status=0
    # shellcheck disable=SC2086 # the arguments split on blanks, as listed
    "$info" $arguments >"$out" 2>"$err" || status=$?
    [[ $status == "$expected" ]] || fail "$name: status $status, not $expected"
    if [[ $names_write == yes ]]; then
      grep -q '^tarvel-info: .*(writing to standard output)$' "$work/err" ||
        fail "$name: standard error does not name the failed write: $(cat "$work/err")"
    fi
  done
fi

((failures == 0)) && echo "command line checks passed"
((failures == 0))
