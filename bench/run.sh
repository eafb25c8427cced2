#!/usr/bin/env bash
# Folder-scan benchmark: `tarvel -r` against the floor program (bench/floor.cpp)
# on trees of hard links to the real files in tests/data, with a warm page
# cache, and on trees of distinct copies, warm and cold:
#   small  the small-file tree: every corpus file in turn, 32 per folder
#          (10,240 files by default);
#   heavy  the assembly-heavy tree: three files in four are assemblies, most
#          with a large metadata block, 100 per folder (20,000 by default);
#   mono   distinct copies of the Mono class libraries (/usr/lib/mono), where
#          installed;
#   cold-small, cold-mono  the small-file tree made of distinct copies and the
#          Mono tree, each file's pages dropped before every timed run;
#   kinds  (only when asked for) each corpus file alone: a folder of
#          KIND_COUNT links to it (default 500), so that the cost of each
#          kind of file over the floor's shows, in microseconds a file.
# For each tree it prints both median wall times and their ratio, the user
# and system CPU time, tarvel's peak RSS and page faults, and (with strace)
# the system calls per file of each kind and per assembly.
# Targets: small tree within 1.7x of the floor, assembly-heavy tree within
# 4.0x; peak RSS at most 8 MiB at any size. On the small tree, tarvel-info
# -r is timed against tarvel -r too: within 1.5x.
#
# Usage: bench/run.sh [FILE_COUNT]   (files in each tree; default 10240 for
#                                     the small trees, 20000 for the heavy one)
# Environment: RUNS (timed runs per program, default 10), TARVEL (path of the
# tarvel binary, default: the release build's), TARVEL_INFO (the same for
# tarvel-info), TREES (default "small heavy mono cold-small cold-mono";
# "kinds" adds the table of each file's own cost), KIND_COUNT,
# KEEP_TREE=1 (keep the trees and print where they are), TMPDIR (where the
# trees are made), TIMER=loop (time the runs with the script's own loop even
# when hyperfine is installed), STRACE=0 (skip the system-call count).
# Linux only. Uses hyperfine when installed (apt-get install -y hyperfine),
# which also gives the CPU time split into user and system, otherwise times
# the runs itself; strace (apt-get install -y strace) for the call counts.
set -euo pipefail

readonly kRssTargetKib=8192

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
small_count=${1:-10240}
heavy_count=${1:-20000}
runs=${RUNS:-10}
[[ $small_count =~ ^[1-9][0-9]*$ ]] || { echo "FILE_COUNT must be a positive number" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive number" >&2; exit 2; }

# --- Build: configure the release preset once, then build only what we run.
build_dir=$repo/build/release
cd "$repo"
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake --preset release >/dev/null
fi
cmake --build --preset release --target tarvel tarvel-info tarvel_floor tarvel_peak_rss tarvel_pages tarvel_drop_pages >/dev/null
floor=$build_dir/bench/tarvel_floor
peak_rss=$build_dir/bench/tarvel_peak_rss
pages=$build_dir/bench/tarvel_pages
drop=$build_dir/bench/tarvel_drop_pages
tarvel=${TARVEL:-$build_dir/src/app/tarvel}
tarvel_info=${TARVEL_INFO:-$build_dir/src/info/tarvel-info}

# --- Trees. Each is a seed folder with one link to each chosen real file,
# then leaf folders three levels deep, each holding `per_folder` links drawn
# from the seed in turn, so every folder mixes the seed's kinds of file.
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-bench.XXXXXX")
if [[ ${KEEP_TREE:-0} == 1 ]]; then
  echo "trees kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
data=$repo/tests/data

# The corpus rows as "path US is_assembly US has_message" lines. Fields are
# split on US (0x1F): a tab is IFS white space, so empty cells between tabs
# would run together.
corpus_rows() {
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
              { print $col["path"] "\037" ($col["expected_output"] != "") "\037" ($col["expected_stderr"] != "") }' \
      "$data/corpus.tsv"
}

# The small-file tree's seed: every corpus file but those added for the
# assembly-heavy tree, so its figures stay comparable from turn to turn.
small_seed() { corpus_rows | grep -v -F -f <(printf '%s\n' "${kHeavyOnly[@]}"); }

# The assembly-heavy tree's seed: the assemblies whose metadata block is
# large (above 1 MiB: mapped when blocks were copied whole, copied lazily
# now), two with smaller blocks, and four files that are no assembly,
# so that three files in four are assemblies.
heavy_seed() {
  corpus_rows | grep -F -f <(printf '%s\n' "${kHeavyAssemblies[@]}" "${kHeavyOthers[@]}")
}
readonly kHeavyOnly=(libmono-system-xml4.0-cil/System.Xml.dll)
readonly kHeavyAssemblies=(
  libmono-system-xml4.0-cil/System.Xml.dll mono-devel/System.Windows.Forms.dll
  libgdata2.1-cil/Google.GData.Client.dll edge-js/edge_nativeclr.node
  libhexbox1.5-cil/Be.Windows.Forms.HexBox.dll libzeitgeist0.8-cil/zeitgeist-sharp.dll
  node-windows/winsw.exe libmono-fuse-cil/Mono.Fuse.dll edge/test.dll
  libayatana-appindicator3-0.1-cil/ayatana-appindicator3-sharp.dll
  libmono-zeroconf1.0-cil/Mono.Zeroconf.dll libmono-reflection-cil/Mono.Reflection.dll)
readonly kHeavyOthers=(native-mingw/hello32.exe native-mingw/tiny64.dll efitools/SetNull.efi
                       libmono-fuse-cil/libMonoFuseHelper.so)

# make_tree NAME FILE_COUNT PER_FOLDER < seed rows: builds $work/NAME and sets
# root, expected_assemblies, expected_messages.
make_tree() {
  local name=$1 file_count=$2 per_folder=$3
  local seed=$work/$name-seed
  root=$work/$name
  mkdir -p "$seed" "$root"
  local paths=() is_assemblies=() has_messages=() path is_assembly has_message
  while IFS=$'\x1f' read -r path is_assembly has_message; do
    paths+=("$path")
    is_assemblies+=("$is_assembly")
    has_messages+=("$has_message")
  done
  # Enough links to each file that a folder never holds one name twice:
  # copy 0 is named after the file's path, copy c > 0 gets the prefix "c-".
  local file_count_in_seed=${#paths[@]} copies c i
  copies=$(((per_folder + file_count_in_seed - 1) / file_count_in_seed))
  local seed_names=() seed_is_assembly=() seed_has_message=()
  for ((c = 0; c < copies; c++)); do
    for ((i = 0; i < file_count_in_seed; i++)); do
      local link=${paths[i]//\//_}
      ((c > 0)) && link=$c-$link
      if [[ ${tree_copies:-0} == 1 ]]; then cp "$data/${paths[i]}" "$seed/$link"; else
        ln "$data/${paths[i]}" "$seed/$link" 2>/dev/null || cp "$data/${paths[i]}" "$seed/$link"; fi
      seed_names+=("$link")
      seed_is_assembly+=("${is_assemblies[i]}")
      seed_has_message+=("${has_messages[i]}")
    done
  done
  local seed_count=${#seed_names[@]}
  per_folder=$((per_folder < seed_count ? per_folder : seed_count))
  local leaf_count=$(((file_count + per_folder - 1) / per_folder))
  local leaf_dirs=() j m k count remaining=$file_count
  for ((j = 0; j < leaf_count; j++)); do
    leaf_dirs+=("$root/a$((j % 4))/b$(((j / 4) % 8))/c$j")
  done
  printf '%s\0' "${leaf_dirs[@]}" | xargs -0 mkdir -p
  expected_assemblies=0
  expected_messages=0
  for ((j = 0; j < leaf_count; j++)); do
    count=$((remaining < per_folder ? remaining : per_folder))
    remaining=$((remaining - count))
    local sources=()
    for ((m = 0; m < count; m++)); do
      k=$(((j * 7 + m) % seed_count))
      sources+=("$seed/${seed_names[k]}")
      expected_assemblies=$((expected_assemblies + seed_is_assembly[k]))
      expected_messages=$((expected_messages + seed_has_message[k]))
    done
    if [[ ${tree_copies:-0} == 1 ]]; then cp "${sources[@]}" "${leaf_dirs[j]}/"; else ln "${sources[@]}" "${leaf_dirs[j]}/"; fi
  done
  folder_count=$(find "$root" -mindepth 1 -type d | wc -l)
}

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
# paired_ratio ROOT: $runs rounds, each timing the floor and then tarvel on
# ROOT one after the other, so that both meet the same load of a shared
# machine; prints the median of the per-round ratios.
paired_ratio() {
  local ratios=() start middle end
  for ((r = 0; r < runs; r++)); do
    start=$EPOCHREALTIME
    "$floor" "$1" >/dev/null 2>&1 || true
    middle=$EPOCHREALTIME
    "$tarvel" -r "$1" >/dev/null 2>&1 || true
    end=$EPOCHREALTIME
    ratios+=("$(awk -v a="$start" -v b="$middle" -v c="$end" 'BEGIN { printf "%.4f", (c - b) / (b - a) }')")
  done
  printf '%s\n' "${ratios[@]}" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.2f\n", v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }

# syscalls_per_file TRACE: from a full `strace -f` trace, the system calls
# after each file's open up to the next open or folder read, split by what
# the file gave (a report line on stdout, a line on stderr, nothing: as an
# image or as a file that is no image), and the folder walk's own calls;
# averages per file of each kind.
syscalls_per_file() {
  awk '
    { call = $2; sub(/\(.*/, "", call) }
    started && call == "openat" && $0 !~ /O_DIRECTORY|O_NOFOLLOW/ { close_file(); open_file = 1; n = 0; kind = "other"; calls = ""; first_read = 1; }
    call == "getdents64" || (call == "openat" && $0 ~ /O_DIRECTORY/) { close_file() }
    call == "exit_group" { close_file(); next }
    {
      if (open_file) {
        n++; calls = calls " " call
        # What the first read shows: an image begins with "MZ". A file that
        # gives nothing is "not-image" or, when it is an image, "image-only"
        # (a native file or a module without metadata to report).
        if ((call == "read" || call == "preadv2") && first_read && $0 !~ /= -1 EAGAIN/) { first_read = 0; kind = $0 ~ /(read\([0-9]+, |preadv2\([0-9]+, \[\{iov_base=)"MZ/ ? "image-only" : "not-image" }
        if (call == "write" && $2 ~ /^write\(1,/) kind = "assembly"
        if (call == "write" && $2 ~ /^write\(2,/) kind = "malformed"
      } else if (started) walk++
      if (call == "getdents64") started = 1
    }
    function close_file() {
      if (!open_file) return
      total[kind] += n; files[kind]++; all_files++; open_file = 0
      if (kind == "assembly") { count = split(calls, names, " "); for (i = 1; i <= count; i++) per_call[names[i]]++ }
    }
    END {
      sum = walk
      for (k in total) sum += total[k]
      printf "%.2f per file (walk %.2f per file)", sum / all_files, walk / all_files
      for (k in files) printf "; %s %.2f (%d files)", k, total[k] / files[k], files[k]
      printf "\n    per assembly:"
      count = split("openat read pread64 lseek newfstatat fstat mmap munmap close write", order, " ")
      for (i = 1; i <= count; i++) if (order[i] in per_call) { printf " %s %.2f", order[i], per_call[order[i]] / files["assembly"]; delete per_call[order[i]] }
      for (name in per_call) printf " %s %.2f", name, per_call[name] / files["assembly"]
      printf "\n"
    }' "$1"
}

# measure_tree NAME: times and counts one tree in $root.
measure_tree() {
  local name=$1
  echo "== $name tree: $file_count_of_tree files in $folder_count folders" \
       "($expected_assemblies assemblies, $expected_messages malformed-file lines expected)"
  local floor_says
  floor_says=$("$floor" "$root")
  [[ $floor_says == "files: $file_count_of_tree,"* ]] || { echo "floor: unexpected walk: $floor_says" >&2; exit 1; }
  # Warm the page cache.
  "$tarvel" -r "$root" >/dev/null 2>&1 || true

  local commands=("$floor $root" "$tarvel -r $root") medians=() user_means=() system_means=() timer
  if [[ ${TIMER:-} != loop ]] && command -v hyperfine >/dev/null; then
    timer=hyperfine
    hyperfine --shell=none --ignore-failure --warmup 2 --runs "$runs" --style none \
              --export-json "$work/times.json" "${commands[@]}" >/dev/null 2>"$work/hyperfine.err" ||
      { cat "$work/hyperfine.err" >&2; exit 1; }
    mapfile -t medians < <(grep -o '"median": *[0-9.eE+-]*' "$work/times.json" | awk '{ print $2 }')
    mapfile -t user_means < <(grep -o '"user": *[0-9.eE+-]*' "$work/times.json" | awk '{ print $2 }')
    mapfile -t system_means < <(grep -o '"system": *[0-9.eE+-]*' "$work/times.json" | awk '{ print $2 }')
  else
    timer="own loop"
    medians=("$(median_of_loop "$floor" "$root")" "$(median_of_loop "$tarvel" -r "$root")")
  fi
  # hyperfine also reports the CPU time, split into user and system (means).
  cpu() { [[ -n ${user_means[$1]:-} ]] && echo " (user $(ms "${user_means[$1]}"), system $(ms "${system_means[$1]}"))"; }
  echo "timing: $timer, $runs runs each, warm cache"
  echo "floor:  median $(ms "${medians[0]}")$(cpu 0)"
  local ratio
  ratio=$(awk -v t="${medians[1]}" -v f="${medians[0]}" 'BEGIN { printf "%.2f", t / f }')
  echo "tarvel: median $(ms "${medians[1]}")$(cpu 1), ratio tarvel/floor $ratio (target <= $2)"
  echo "in turn: median ratio $(paired_ratio "$root") over $runs rounds of floor then tarvel"

  # One more run under the wrapper: peak memory, page faults, exit status,
  # line counts. The faults of starting up are those of a run over an
  # empty folder.
  local rss_kib status faults major_faults empty_faults floor_faults
  set +e
  "$peak_rss" "$work/rss" "$tarvel" -r "$work/empty" >/dev/null 2>&1
  read -r _ _ empty_faults _ <"$work/rss"
  "$peak_rss" "$work/rss" "$floor" "$root" >/dev/null 2>&1
  read -r _ _ floor_faults _ <"$work/rss"
  "$peak_rss" "$work/rss" "$tarvel" -r "$root" >"$work/stdout" 2>"$work/stderr"
  set -e
  read -r rss_kib status faults major_faults _ <"$work/rss"
  local report_lines message_lines
  report_lines=$(wc -l <"$work/stdout")
  message_lines=$(wc -l <"$work/stderr")
  echo "tarvel: peak RSS $rss_kib KiB (target <= $kRssTargetKib KiB)"
  awk -v t="$faults" -v e="$empty_faults" -v f="$floor_faults" -v n="$file_count_of_tree" -v a="$expected_assemblies" -v mj="$major_faults" \
    'BEGIN { printf "faults: tarvel %d (%d after start-up: %.2f per file, %.2f per assembly; %d major), floor %d\n", t, t - e, (t - e) / n, (t - e) / a, mj, f }'
  echo "tarvel: exit status $status, $report_lines report lines (expected $expected_assemblies)," \
       "$message_lines lines on stderr (expected $expected_messages)"
  if [[ $status != 0 || $report_lines != "$expected_assemblies" ]]; then
    echo "tarvel: the run did not scan the whole tree; the figures above are not comparable." \
         "Last line on stderr:"
    tail -n 1 "$work/stderr" | tr -d '\r'
  fi
  if [[ ${STRACE:-1} == 1 ]] && command -v strace >/dev/null; then
    strace -f -qq -o "$work/trace" "$floor" "$root" >/dev/null
    echo "syscalls: floor $(syscalls_per_file "$work/trace" | head -n 1)"
    strace -f -qq -o "$work/trace" "$tarvel" -r "$root" >/dev/null 2>&1 || true
    echo "syscalls: tarvel $(syscalls_per_file "$work/trace")"
  fi
}

# measure_info: tarvel-info -r against tarvel -r on the tree in $root, in
# turn as paired_ratio does (both meet the same load); target: within
# $1 times tarvel's wall time.
measure_info() {
  local ratios=() start middle end lines
  "$tarvel_info" -r "$root" >"$work/info.out" 2>/dev/null || true
  lines=$(wc -l <"$work/info.out")
  for ((r = 0; r < runs; r++)); do
    start=$EPOCHREALTIME
    "$tarvel" -r "$root" >/dev/null 2>&1 || true
    middle=$EPOCHREALTIME
    "$tarvel_info" -r "$root" >/dev/null 2>&1 || true
    end=$EPOCHREALTIME
    ratios+=("$(awk -v a="$start" -v b="$middle" -v c="$end" 'BEGIN { printf "%.4f %.6f %.6f", (c - b) / (b - a), b - a, c - b }')")
  done
  printf '%s\n' "${ratios[@]}" | sort -g | awk -v target="$1" -v lines="$lines" -v n="$file_count_of_tree" '
    { v[NR] = $1; t[NR] = $2; i[NR] = $3 }
    END { m = int((NR + 1) / 2)
          printf "tarvel-info: %d lines for %d files; in turn: median ratio tarvel-info/tarvel %.2f (target <= %s),", lines, n, v[m], target
          printf " that round tarvel %.1f ms, tarvel-info %.1f ms\n", t[m] * 1000, i[m] * 1000 }'
}

# measure_kinds: for each corpus file, a folder of $KIND_COUNT links to it,
# timed like a tree; prints the median wall time a file of the floor and of
# tarvel, tarvel's user and system time a file, and what tarvel spends over
# the floor. The time of starting a process is in every figure (about 1 ms
# a run, 2 us a file at 500 files).
measure_kinds() {
  local kind_count=${KIND_COUNT:-500} path is_assembly has_message dir
  [[ $kind_count =~ ^[1-9][0-9]*$ ]] || { echo "KIND_COUNT must be a positive number" >&2; exit 2; }
  echo "== kinds: each corpus file alone, $kind_count links in one folder; microseconds a file"
  printf '%-66s %7s %7s %7s %7s %7s\n' file floor tarvel user system extra
  while IFS=$'\x1f' read -r path is_assembly has_message; do
    dir=$work/kind
    rm -rf "$dir" && mkdir -p "$dir"
    for ((i = 0; i < kind_count; i++)); do
      ln "$data/$path" "$dir/f$i" 2>/dev/null || cp "$data/$path" "$dir/f$i"
    done
    local floor_s tarvel_s user_s="" system_s=""
    if [[ ${TIMER:-} != loop ]] && command -v hyperfine >/dev/null; then
      hyperfine --shell=none --ignore-failure --warmup 2 --runs "$runs" --style none \
                --export-json "$work/kind.json" "$floor $dir" "$tarvel -r $dir" >/dev/null 2>&1
      local medians users systems
      mapfile -t medians < <(grep -o '"median": *[0-9.eE+-]*' "$work/kind.json" | awk '{ print $2 }')
      mapfile -t users < <(grep -o '"user": *[0-9.eE+-]*' "$work/kind.json" | awk '{ print $2 }')
      mapfile -t systems < <(grep -o '"system": *[0-9.eE+-]*' "$work/kind.json" | awk '{ print $2 }')
      floor_s=${medians[0]} tarvel_s=${medians[1]} user_s=${users[1]} system_s=${systems[1]}
    else
      floor_s=$(median_of_loop "$floor" "$dir")
      tarvel_s=$(median_of_loop "$tarvel" -r "$dir")
    fi
    awk -v p="$path" -v f="$floor_s" -v t="$tarvel_s" -v u="$user_s" -v s="$system_s" -v n="$kind_count" '
      function us(x) { return x == "" ? "-" : sprintf("%.1f", x * 1e6 / n) }
      BEGIN { printf "%-66s %7s %7s %7s %7s %7s\n", substr(p, 1, 66), us(f), us(t), us(u), us(s), us(t - f) }'
  done < <(corpus_rows)
  rm -rf "$work/kind"
}

# make_mono_tree: $work/mono, distinct copies of the Mono class libraries
# (links resolved into copies), or false when they are not installed.
readonly kMonoRoot=/usr/lib/mono
make_mono_tree() {
  [[ -d $kMonoRoot/4.5 ]] || return 1
  root=$work/mono
  cp -rL "$kMonoRoot" "$root"
  folder_count=$(find "$root" -mindepth 1 -type d | wc -l)
  file_count_of_tree=$("$floor" "$root" | sed -n 's/^files: \([0-9]*\),.*/\1/p')  # hidden names passed over
  # No list of what it should give: the counts are those of a first run.
  expected_assemblies=$("$tarvel" -r "$root" 2>/dev/null | wc -l) || true
  expected_messages=$("$tarvel" -r "$root" 2>&1 >/dev/null | wc -l) || true
}
no_mono_note() {
  echo "== mono tree: skipped, $kMonoRoot/4.5 is not there (apt-get install -y mono-complete)"
}

# cold_run FILE PROGRAM ARG...: drops the tree's pages, then runs the
# program under the wrapper; FILE gets "wall user system rss".
cold_run() {
  local file=$1 start end
  shift
  "$drop" "$root" >/dev/null
  start=$EPOCHREALTIME
  "$peak_rss" "$work/rss" "$@" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  local rss user system
  read -r rss _ _ _ user system <"$work/rss"
  awk -v a="$start" -v b="$end" -v u="$user" -v s="$system" -v r="$rss" 'BEGIN { printf "%.6f %s %s %s\n", b - a, u, s, r }' >>"$file"
}
median_column() {  # FILE COLUMN
  awk -v c="$2" '{ print $c }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# measure_cold NAME TARGET: $runs rounds, each dropping the tree's pages and
# timing the floor, then dropping them again and timing tarvel; prints the
# medians, the median of the rounds' ratios, user and system time, peak RSS
# and (under strace, pages dropped first) the system calls per file.
measure_cold() {
  local name=$1
  echo "== cold $name tree: $file_count_of_tree distinct files in $folder_count folders" \
       "($expected_assemblies assemblies, $expected_messages malformed-file lines expected)"
  rm -f "$work/cold-floor" "$work/cold-tarvel"
  # The tree was just written: pages still dirty or under writeback are not
  # dropped, so write them out once first.
  sync -f "$root" 2>/dev/null || sync
  for ((r = 0; r < runs; r++)); do
    cold_run "$work/cold-floor" "$floor" "$root"
    cold_run "$work/cold-tarvel" "$tarvel" -r "$root"
  done
  local ratio
  ratio=$(paste -d ' ' "$work/cold-floor" "$work/cold-tarvel" | awk '{ printf "%.4f\n", $5 / $1 }' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.2f\n", v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  local program file
  for program in floor tarvel; do
    file=$work/cold-$program
    echo "$program: median $(ms "$(median_column "$file" 1)") (user $(ms "$(median_column "$file" 2)")," \
         "system $(ms "$(median_column "$file" 3)")), peak RSS $(sort -g -k4 "$file" | tail -n 1 | awk '{ print $4 }') KiB"
  done
  echo "cold: median ratio $ratio over $runs rounds of floor then tarvel, pages dropped before each (target <= $2)"
  "$drop" "$root" >/dev/null
  "$tarvel" -r "$root" >"$work/stdout" 2>"$work/stderr" || true
  echo "tarvel: $(wc -l <"$work/stdout") report lines (expected $expected_assemblies)," \
       "$(wc -l <"$work/stderr") lines on stderr (expected $expected_messages)"
  if [[ ${STRACE:-1} == 1 ]] && command -v strace >/dev/null; then
    "$drop" "$root" >/dev/null
    strace -f -qq -o "$work/trace" "$floor" "$root" >/dev/null
    echo "syscalls cold: floor $(syscalls_per_file "$work/trace" | head -n 1)"
    "$drop" "$root" >/dev/null
    strace -f -qq -o "$work/trace" "$tarvel" -r "$root" >/dev/null 2>&1 || true
    echo "syscalls cold: tarvel $(syscalls_per_file "$work/trace")"
  fi
}

mkdir -p "$work/empty"
file_count_of_tree=$small_count
for tree in ${TREES:-small heavy mono cold-small cold-mono}; do
  case $tree in
    small)
      file_count_of_tree=$small_count
      make_tree small "$small_count" 32 < <(small_seed)
      measure_tree small 1.7
      measure_info 1.5
      ;;
    heavy)
      file_count_of_tree=$heavy_count
      make_tree heavy "$heavy_count" 100 < <(heavy_seed)
      measure_tree assembly-heavy 4.0
      echo "pages of each metadata block the reader touches, against those the inspection must read:"
      (cd "$data" && "$pages" "${kHeavyAssemblies[@]}") | sed 's/^/  /'
      ;;
    mono)
      if make_mono_tree; then measure_tree mono 2.0; else no_mono_note; fi
      ;;
    cold-small)
      file_count_of_tree=$small_count
      tree_copies=1 make_tree cold-small "$small_count" 32 < <(small_seed)
      measure_cold small 0.8
      ;;
    cold-mono)
      if make_mono_tree; then measure_cold mono 0.8; else no_mono_note; fi
      rm -rf "${work:?}/mono"
      ;;
    kinds) measure_kinds ;;
    *) echo "unknown tree: $tree (small, heavy, mono, cold-small, cold-mono, kinds)" >&2; exit 2 ;;
  esac
  [[ ${KEEP_TREE:-0} == 1 ]] || rm -rf "${work:?}/${tree:?}" "$work/$tree-seed"
done
