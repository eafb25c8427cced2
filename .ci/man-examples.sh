#!/usr/bin/env bash
# Runs the examples of manual pages and compares what they print with what
# the page shows.
#
#   .ci/man-examples.sh BINDIR PAGE...
#
# An example is checked when a roff comment line ".\" example" comes before
# its .EX ... .EE block. The block's first line is "$ COMMAND"; the lines
# after it are what COMMAND prints, both streams together. A shown line
# "..." stands for any number of lines. COMMAND runs under bash, in the
# current folder, with BINDIR first on PATH; carriage returns are dropped
# from its output. Comment lines between the marker and the block refine the
# comparison:
#   .\" example unordered       the output's order is not fixed (the file
#                               system's, say): every shown line must be
#                               among the output's lines, and without "..."
#                               the output has no others.
#   .\" example-sed EXPRESSION  a sed -E expression applied to both sides
#                               first, for what changes from run to run.
# Without "unordered", the shown lines must be the output's lines, with
# "..." standing for the lines left out (the first shown line is the
# output's first unless "..." leads, the last its last unless "..." ends).
# Each page must have at least one checked example.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 BINDIR PAGE..." >&2
  exit 2
fi
bindir=$(cd "$1" && pwd)
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# roff escapes that the examples use, undone: \- \& \e \\.
unescape() { sed -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g' -e 's/\\\\/\\/g'; }

failures=0
checked=0
for page in "$@"; do
  # Splits the page's checked examples into $work/example.N.{command,shown,mode,sed}.
  rm -f "$work"/example.*
  awk -v out="$work/example" '
    function flush() { close(base ".command"); close(base ".shown"); close(base ".mode"); close(base ".sed") }
    $0 ~ /^\.\\" example( |$)/ && !marked {
      marked = 1; n++; base = out "." n; mode = "ordered"
      if ($0 ~ / unordered( |$)/) mode = "unordered"
      printf "" > (base ".sed")
      next
    }
    marked && !in_block && /^\.\\" example-sed / { sub(/^\.\\" example-sed /, ""); print > (base ".sed"); next }
    marked && !in_block && /^\.\\" example / { if ($0 ~ / unordered( |$)/) mode = "unordered"; next }
    marked && !in_block && /^\.EX$/ { in_block = 1; first = 1; print mode > (base ".mode"); next }
    marked && in_block && /^\.EE$/ { in_block = 0; marked = 0; flush(); next }
    marked && in_block && first { first = 0; print > (base ".command"); next }
    marked && in_block { print > (base ".shown"); next }
    END { if (marked) { print "a marked example without its .EX block" > "/dev/stderr"; exit 1 } }
  ' "$page" || { echo "$page: cannot read its examples" >&2; failures=$((failures + 1)); continue; }

  page_checked=0
  for command_file in "$work"/example.*.command; do
    [[ -e $command_file ]] || break
    base=${command_file%.command}
    command_line=$(unescape <"$command_file")
    if [[ $command_line != '$ '* ]]; then
      echo "$page: a checked example begins with '$command_line', not with '\$ COMMAND'" >&2
      failures=$((failures + 1))
      continue
    fi
    command=${command_line#\$ }
    touch "$base.shown"
    normalise() { sed -E -f "$base.sed"; }
    unescape <"$base.shown" | normalise >"$base.expected"
    (PATH="$bindir:$PATH" bash -c "$command" 2>&1 || true) | tr -d '\r' | normalise >"$base.actual"
    # Compares expected (with "..." lines) against actual; prints what differs.
    if ! awk -v mode="$(cat "$base.mode")" '
        FNR == NR { shown[++s] = $0; next }
        { actual[++a] = $0 }
        END {
          if (mode == "unordered") {
            elided = 0
            for (i = 1; i <= a; i++) left[actual[i]]++
            for (i = 1; i <= s; i++) {
              if (shown[i] == "...") { elided = 1; continue }
              if (left[shown[i]] > 0) left[shown[i]]--
              else { print "shown, but not printed: " shown[i]; bad = 1 }
            }
            if (!elided) for (line in left) if (left[line] > 0) { print "printed, but not shown: " line; bad = 1 }
            exit bad
          }
          # Ordered: segments between "..." lines, each matched at the
          # earliest place after the one before; the first is anchored at the
          # start and the last at the end unless "..." stands there.
          position = 1; i = 1
          while (i <= s) {
            if (shown[i] == "...") { i++; continue }
            start = i
            while (i <= s && shown[i] != "...") i++
            length_ = i - start
            leading = start == 1
            trailing = i > s
            found = 0
            if (trailing) {
              from = a - length_ + 1
              if (leading && from != 1) from = 0
              if (from >= position) found = matches(from, start, length_)
              if (found) position = from + length_
            } else {
              last_from = leading ? 1 : a - length_ + 1
              for (from = position; from <= last_from && !found; from++)
                if (matches(from, start, length_)) { found = 1; position = from + length_ }
            }
            if (!found) {
              printf "not printed%s: %s%s\n", (leading ? " first" : (trailing ? " last" : " in this order")), shown[start], (length_ > 1 ? " (the first of " length_ " lines shown together)" : "")
              exit 1
            }
          }
          if (s == 0 && a > 0) { print "the page shows no output, the command prints " a " lines"; exit 1 }
        }
        function matches(from, start, count,   k) {
          if (from < 1 || from + count - 1 > a) return 0
          for (k = 0; k < count; k++) if (actual[from + k] != shown[start + k]) return 0
          return 1
        }' "$base.expected" "$base.actual" >"$base.report"; then
      echo "$page: the example '$command' does not print what the page shows:" >&2
      sed 's/^/  /' "$base.report" >&2
      echo "  it printed (after the page's example-sed expressions):" >&2
      head -n 40 "$base.actual" | sed 's/^/    /' >&2
      failures=$((failures + 1))
    fi
    page_checked=$((page_checked + 1))
  done
  if ((page_checked == 0)); then
    echo "$page: no checked example (mark one with a line '.\\\" example' before its .EX)" >&2
    failures=$((failures + 1))
  fi
  checked=$((checked + page_checked))
done

((failures == 0)) || exit 1
echo "manual examples: $checked checked, all print what their pages show"
