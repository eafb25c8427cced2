#!/usr/bin/env bash
# Folder-scan benchmark: `tarvel -r` against the floor program (bench/floor.cpp)
# on a tree of hard links to the real files in tests/data, with a warm page
# cache. Prints both median wall times, their ratio and tarvel's peak RSS.
# Targets: tarvel within 2x of the floor; peak RSS under 16 MiB at any size.
#
# Usage: bench/run.sh [FILE_COUNT]        (default 10240, at least 1)
# Environment: RUNS (timed runs per program, default 10), TARVEL (path of the
# tarvel binary, default: the release build's), KEEP_TREE=1 (keep the tree
# and print where it is), TMPDIR (where the tree is made), TIMER=loop (time
# the runs with the script's own loop even when hyperfine is installed).
# Linux only. Uses hyperfine when installed (apt-get install -y hyperfine),
# which also gives the CPU time split into user and system,
# otherwise times the runs itself.
set -euo pipefail

readonly kFilesPerFolder=32
readonly kRssTargetKib=16384

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
file_count=${1:-10240}
runs=${RUNS:-10}
[[ $file_count =~ ^[1-9][0-9]*$ ]] || { echo "FILE_COUNT must be a positive number" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive number" >&2; exit 2; }

# --- Build: configure the release preset once, then build only what we run.
build_dir=$repo/build/release
cd "$repo"
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake --preset release >/dev/null
fi
targets=(tarvel_floor tarvel_peak_rss)
if ninja -C "$build_dir" -t targets all 2>/dev/null | grep -q '^tarvel:'; then
  targets+=(tarvel)
fi
cmake --build --preset release --target "${targets[@]}" >/dev/null
floor=$build_dir/bench/tarvel_floor
peak_rss=$build_dir/bench/tarvel_peak_rss
tarvel=${TARVEL:-$(find "$build_dir" -type f -name tarvel -perm -u+x -print -quit)}

# --- Tree: a seed folder with one link to each real file, then leaf folders
# three levels deep, each holding kFilesPerFolder links drawn from the seed
# in turn so every folder mixes assemblies, native images and other files.
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-bench.XXXXXX")
if [[ ${KEEP_TREE:-0} == 1 ]]; then
  echo "tree kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
seed=$work/seed
root=$work/tree
mkdir -p "$seed" "$root"

data=$repo/tests/data
seed_names=()
seed_is_assembly=()
seed_has_message=()
# Fields are split on US (0x1F): a tab is IFS white space, so empty cells
# between tabs would run together.
while IFS=$'\x1f' read -r path output message; do
  name=${path//\//_}
  ln "$data/$path" "$seed/$name" 2>/dev/null || cp "$data/$path" "$seed/$name"
  seed_names+=("$name")
  seed_is_assembly+=($([[ -n $output ]] && echo 1 || echo 0))
  seed_has_message+=($([[ -n $message ]] && echo 1 || echo 0))
done < <(awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
                     { print $col["path"] "\037" $col["expected_output"] "\037" $col["expected_stderr"] }' \
             "$data/corpus.tsv")
seed_count=${#seed_names[@]}
per_folder=$((kFilesPerFolder < seed_count ? kFilesPerFolder : seed_count))
leaf_count=$(((file_count + per_folder - 1) / per_folder))

leaf_dirs=()
for ((j = 0; j < leaf_count; j++)); do
  leaf_dirs+=("$root/a$((j % 4))/b$(((j / 4) % 8))/c$j")
done
printf '%s\0' "${leaf_dirs[@]}" | xargs -0 mkdir -p

expected_assemblies=0
expected_messages=0
remaining=$file_count
for ((j = 0; j < leaf_count; j++)); do
  count=$((remaining < per_folder ? remaining : per_folder))
  remaining=$((remaining - count))
  sources=()
  for ((m = 0; m < count; m++)); do
    k=$(((j * 7 + m) % seed_count))
    sources+=("$seed/${seed_names[k]}")
    expected_assemblies=$((expected_assemblies + seed_is_assembly[k]))
    expected_messages=$((expected_messages + seed_has_message[k]))
  done
  ln "${sources[@]}" "${leaf_dirs[j]}/"
done
folder_count=$(find "$root" -mindepth 1 -type d | wc -l)
echo "tree: $file_count files in $folder_count folders" \
     "($expected_assemblies assemblies, $expected_messages malformed-file lines expected)"

# --- Check the floor's walk sees every file, and warm the page cache.
floor_says=$("$floor" "$root")
[[ $floor_says == "files: $file_count,"* ]] || { echo "floor: unexpected walk: $floor_says" >&2; exit 1; }
if [[ -n $tarvel ]]; then
  "$tarvel" -r "$root" >/dev/null 2>&1 || true
fi

# --- Timing: median wall time in seconds of each program.
median_of_loop() {  # command...: runs it $runs times, prints the median
  local samples=() start end
  for ((r = 0; r < runs; r++)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    end=$EPOCHREALTIME
    samples+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
  done
  printf '%s\n' "${samples[@]}" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

commands=("$floor $root")
[[ -n $tarvel ]] && commands+=("$tarvel -r $root")
if [[ ${TIMER:-} != loop ]] && command -v hyperfine >/dev/null; then
  timer=hyperfine
  hyperfine --shell=none --ignore-failure --warmup 2 --runs "$runs" --style none \
            --export-json "$work/times.json" "${commands[@]}" >/dev/null
  mapfile -t medians < <(grep -o '"median": *[0-9.eE+-]*' "$work/times.json" | awk '{ print $2 }')
  mapfile -t user_means < <(grep -o '"user": *[0-9.eE+-]*' "$work/times.json" | awk '{ print $2 }')
  mapfile -t system_means < <(grep -o '"system": *[0-9.eE+-]*' "$work/times.json" | awk '{ print $2 }')
else
  timer="own loop"
  medians=("$(median_of_loop "$floor" "$root")")
  [[ -n $tarvel ]] && medians+=("$(median_of_loop "$tarvel" -r "$root")")
fi
floor_median=${medians[0]}

ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
echo "timing: $timer, $runs runs each, warm cache"
# hyperfine also reports the CPU time, split into user and system (means).
cpu() { [[ -n ${user_means[$1]:-} ]] && echo " (user $(ms "${user_means[$1]}"), system $(ms "${system_means[$1]}"))"; }
echo "floor:  median $(ms "$floor_median")$(cpu 0)"

if [[ -z $tarvel ]]; then
  echo "tarvel: not built in $build_dir (no tarvel target yet); floor only"
  exit 0
fi
tarvel_median=${medians[1]}
ratio=$(awk -v t="$tarvel_median" -v f="$floor_median" 'BEGIN { printf "%.2f", t / f }')
echo "tarvel: median $(ms "$tarvel_median")$(cpu 1), ratio tarvel/floor $ratio (target <= 2)"

# --- One more run under the wrapper: peak memory, exit status, line counts.
set +e
"$peak_rss" "$work/rss" "$tarvel" -r "$root" >"$work/stdout" 2>"$work/stderr"
set -e
read -r rss_kib status <"$work/rss"
report_lines=$(wc -l <"$work/stdout")
message_lines=$(wc -l <"$work/stderr")
echo "tarvel: peak RSS $rss_kib KiB (target < $kRssTargetKib KiB)"
echo "tarvel: exit status $status, $report_lines report lines (expected $expected_assemblies)," \
     "$message_lines lines on stderr (expected $expected_messages)"
if [[ $status != 0 || $report_lines != "$expected_assemblies" ]]; then
  echo "tarvel: the run did not scan the whole tree; the times above are not comparable." \
       "Last line on stderr:"
  tail -n 1 "$work/stderr" | tr -d '\r'
fi
