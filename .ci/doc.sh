#!/usr/bin/env bash
# The library's reference: doxygen over the API headers listed in
# doc/api-headers.txt, into build/doc/html. The headers' own comments are
# the documentation: a filter reads each "//" comment line above a
# declaration as a doxygen comment ("///"), and a trailing "// ..." after
# a member as "///<", so the sources need no second comment style.
# Warnings are errors: an undocumented declaration of an API header, or a
# comment doxygen cannot read, fails the run. Names in tarvel::detail are
# left out of the reference.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/packages.sh
command -v doxygen >/dev/null || install_missing doxygen

cmake --preset release >/dev/null  # generates build/release/generated/tarvel/Version.h
out=build/doc
rm -rf "$out"
mkdir -p "$out"
inputs=()
while read -r header; do
  case $header in
    '' | '#'*) continue ;;
    Version.h) inputs+=(build/release/generated/tarvel/Version.h) ;;
    *) inputs+=("src/$header") ;;
  esac
done <doc/api-headers.txt

cat >"$out/Doxyfile" <<DOXYFILE
PROJECT_NAME = Tarvel
PROJECT_NUMBER = $(sed -n 's/^project(Tarvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
PROJECT_BRIEF = "Reader of PE/COFF images and ECMA-335 metadata"
OUTPUT_DIRECTORY = $out
INPUT = ${inputs[*]}
STRIP_FROM_PATH = src build/release/generated
EXTRACT_ALL = NO
# What tarvel::detail declares is the headers' own workings, not the API:
# the reference leaves it out.
EXCLUDE_SYMBOLS = tarvel::detail
EXTRACT_PRIVATE = NO
EXTRACT_STATIC = YES
HIDE_UNDOC_CLASSES = NO
WARN_IF_UNDOCUMENTED = YES
WARN_IF_DOC_ERROR = YES
WARN_NO_PARAMDOC = NO
WARN_LOGFILE = $out/warnings.log
WARN_AS_ERROR = FAIL_ON_WARNINGS
GENERATE_HTML = YES
GENERATE_LATEX = NO
HAVE_DOT = NO
CLASS_GRAPH = NO
QUIET = YES
JAVADOC_AUTOBRIEF = YES
ENABLE_PREPROCESSING = YES
MACRO_EXPANSION = YES
EXPAND_ONLY_PREDEF = YES
# The failure kinds are made by a macro; the reference shows each as a class
# beneath its base, documented by the comment above it.
PREDEFINED = "TARVEL_FAILURE_KIND(Kind,Base)=class Kind : public Base {}"
INPUT_FILTER = "sed -E -e 's@^([[:space:]]*)// @\\\\1/// @' -e 's@^([[:space:]]*)//\$@\\\\1///@' -e 's@([;,{])[[:space:]]+// @\\\\1 ///< @' -e 's@([[:space:]\"(])#([A-Za-z~])@\\\\1\\\\\\\\#\\\\2@g'"
DOXYFILE

status=0
doxygen "$out/Doxyfile" || status=$?
if ((status != 0)) || [[ -s $out/warnings.log ]]; then
  sed "s@$PWD/@@" "$out/warnings.log" >&2
  echo "doxygen: $(grep -c . "$out/warnings.log") lines of warnings over the API headers (exit status $status)" >&2
  exit 1
fi
echo "reference built in $out/html"
