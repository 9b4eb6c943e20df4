#!/usr/bin/env bash
# Runs one fuzz target for the tests and for scripts/fuzz.
#   run_target.sh replay BINARY CORPUS ARTIFACTS
#       runs every file of the corpus folder once
#   run_target.sh fuzz BINARY CORPUS ARTIFACTS WORK SECONDS [DICT] [EXTRA_FLAGS...]
#       fuzzes for SECONDS from the corpus; new inputs go to WORK (seeded with a copy of
#       the corpus, and kept between runs), never into the corpus folder itself
#   run_target.sh check ...
#       the same from a fresh copy of the corpus in WORK (the tests' short run)
# Crash inputs go to ARTIFACTS.
set -euo pipefail
mode=$1 binary=$2 corpus=$3 artifacts=$4
shift 4
mkdir -p "$artifacts"
# libFuzzer's own defaults otherwise: one input may take 25 s, leaks are reported.
common=(-artifact_prefix="$artifacts/" -timeout=25 -rss_limit_mb=2048)
# Leaks of third-party libraries we cannot mend, each with its reason beside it.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

case $mode in
  replay)
    shopt -s nullglob
    files=("$corpus"/*)
    if [ ${#files[@]} -eq 0 ]; then
      echo "no corpus files in $corpus" >&2
      exit 1
    fi
    exec "$binary" "${common[@]}" "${files[@]}"
    ;;
  fuzz | check)
    work=$1 seconds=$2 dict=${3:-}
    shift 2
    [ $# -gt 0 ] && shift
    [ "$mode" = check ] && rm -rf "$work"
    mkdir -p "$work"
    cp -n "$corpus"/* "$work"/ 2>/dev/null || true
    flags=("${common[@]}" -max_total_time="$seconds" -print_final_stats=1)
    [ -n "$dict" ] && flags+=(-dict="$dict")
    exec "$binary" "${flags[@]}" "$@" "$work"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
