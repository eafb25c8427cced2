#!/usr/bin/env bash
# Checks tarvel-info against independent tools over a folder: for every
# assembly it reports, the name, version, culture and public key token match
# `monodis --assembly`, the references (name, version, flags, public key or
# token) match `monodis --assemblyref`, and the framework and version match
# the line `tarvel` prints. Every line must parse as JSON.
#
# Usage: check-against-monodis.sh TARVEL_INFO TARVEL FOLDER
# Exit status 77 (a skipped test) when FOLDER or monodis is missing.
set -euo pipefail
info=$1 tool=$2 folder=$3
[[ -d $folder ]] || { echo "no folder $folder: skipped"; exit 77; }
command -v monodis >/dev/null || { echo "monodis is missing (apt-get install mono-utils): skipped"; exit 77; }
command -v jq >/dev/null || { echo "jq is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$info" -r "$folder" >"$work/lines" || status=$?
((status <= 1)) || { echo "tarvel-info exited with $status" >&2; exit 1; }
jq -e . "$work/lines" >/dev/null || { echo "a line is not JSON" >&2; exit 1; }
[[ $(wc -l <"$work/lines") -eq $(jq -s length "$work/lines") ]] || { echo "not one object per line" >&2; exit 1; }

# The token of a public key given in hex: the last 8 bytes of its SHA-1,
# reversed.
token_of() {
  [[ -n $1 ]] || { echo null; return; }
  perl -e 'print pack("H*", $ARGV[0])' "$1" | sha1sum | cut -c25-40 | perl -ne 'chomp; print lc(join "", reverse /../g), "\n"'
}

failures=0 checked=0 skipped=0
fail() { echo "$1: $2" >&2; failures=$((failures + 1)); }
while IFS= read -r path; do
  checked=$((checked + 1))
  line=$(jq -c --arg p "$path" 'select(.path == $p)' "$work/lines")
  # monodis --assembly: "Name:", "Version:", "Culture:" and the key's dump.
  if ! monodis --assembly "$path" >"$work/assembly" 2>&1; then
    # monodis stops at its own assertions for some valid images (an empty
    # #Blob heap, for one); those files it cannot check.
    if grep -q '^\* Assertion at' "$work/assembly"; then
      echo "note: monodis cannot read $path ($(grep -m1 '^\* Assertion' "$work/assembly")); not compared"
      skipped=$((skipped + 1))
      continue
    fi
    fail "$path" "monodis --assembly failed"
    continue
  fi
  awk '/^Name:/ { sub(/^Name: */, ""); name = $0 }
       /^Version:/ { version = $2 }
       /^Culture:/ { sub(/^Culture: */, ""); culture = $0 }
       /^0x[0-9A-F]+:/ && key_dump { for (i = 2; i <= NF; i++) key = key $i }
       /^PublicKey:/ { key_dump = 1 }
       /^Culture:/ { key_dump = 0 }
       END { printf "%s\n%s\n%s\n%s\n", name, version, culture, tolower(key) }' "$work/assembly" >"$work/expected"
  { sed -n 1,3p "$work/expected"; token_of "$(sed -n 4p "$work/expected")"; } >"$work/expected-identity"
  jq -r '.name, .version, .culture, (.public_key_token // "null")' <<<"$line" >"$work/actual-identity"
  diff -u "$work/expected-identity" "$work/actual-identity" >"$work/diff" || fail "$path" "identity differs from monodis --assembly: $(cat "$work/diff")"

  monodis --assemblyref "$path" >"$work/refs" 2>&1 || { fail "$path" "monodis --assemblyref failed"; continue; }
  awk 'function hex(text,   i, value) {
         value = 0
         for (i = 3; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
         return value
       }
       /^[0-9]+: Version=/ { if (n++) print name "|" version "|" flags "|" tolower(key); sub(/^[0-9]+: Version=/, ""); version = $0; key = ""; dump = 0 }
       /^\tName=/ { sub(/^\tName=/, ""); name = $0 }
       /^\tFlags=/ { sub(/^\tFlags=/, ""); flags = hex($0) }
       /^\tPublic Key:/ { dump = 1; next }
       /^\t/ { dump = 0 }
       /^0x[0-9A-F]+:/ && dump { for (i = 2; i <= NF; i++) key = key $i }
       END { if (n) print name "|" version "|" flags "|" tolower(key) }' "$work/refs" >"$work/expected-refs"
  jq -r '.references[] | "\(.name)|\(.version)|\(.flags)|\(.public_key_or_token)"' <<<"$line" >"$work/actual-refs"
  diff -u "$work/expected-refs" "$work/actual-refs" >"$work/diff" || fail "$path" "references differ from monodis --assemblyref: $(cat "$work/diff")"

  expected_line=$("$tool" "$path" | tr -d '\r')
  actual_line=$(jq -r '"\(.framework), v\(.version)"' <<<"$line")
  [[ $expected_line == "$actual_line" ]] || fail "$path" "tarvel prints '$expected_line', tarvel-info gives '$actual_line'"
done < <(jq -r 'select(.kind == "assembly") | .path' "$work/lines")

((checked > 0)) || { echo "no assembly in $folder" >&2; exit 1; }
echo "$checked assemblies, $skipped not readable by monodis, $failures differences"
((failures == 0))
