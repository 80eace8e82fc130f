#!/bin/sh
# Runs every fuzz target for a while, each starting from a seed corpus made from the test
# fixtures (fuzz/seeds/make_seeds.py), and prints executions, coverage and corpus size per
# target. Not part of the test command (which runs each target for 10 s).
#
#   bench/long_fuzz.sh [FUZZ_BUILD_DIR] [SECONDS_PER_TARGET] [WORK_DIR]
#
# FUZZ_BUILD_DIR defaults to build/fuzz (configure it with CC=clang CXX=clang++
# -DQUORELL_FUZZ=ON), SECONDS_PER_TARGET to 600. The corpora grow in WORK_DIR (default
# build/fuzz-corpus) and are reused by the next run; crashes are kept there as crash-* files
# and make the exit status non-zero.
set -u

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${1:-$source_dir/build/fuzz}
seconds=${2:-600}
work=${3:-$source_dir/build/fuzz-corpus}
case $seconds in
  '' | *[!0-9]*) echo "long_fuzz: SECONDS_PER_TARGET must be a number" >&2; exit 2 ;;
esac
ls "$build"/fuzz/*_fuzz >/dev/null 2>&1 || {
  echo "long_fuzz: no fuzz targets in $build/fuzz; build them first (see the README)" >&2
  exit 1
}
mkdir -p "$work/seeds"
python3 "$source_dir/fuzz/seeds/make_seeds.py" "$work/seeds" >/dev/null || exit 1

status=0
printf "%-28s %12s %8s %8s %8s  %s\n" target executions cov ft corpus result
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$work/corpus/$name"
  mkdir -p "$corpus" "$work/crashes/$name"
  [ -d "$work/seeds/$name" ] && cp -n "$work/seeds/$name"/* "$corpus"/ 2>/dev/null
  log="$work/$name.log"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/$name/" "$corpus" >"$log" 2>&1
  rc=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  line=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE).*cov: ' "$log" | tail -n 1)
  cov=$(echo "$line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  files=$(ls "$corpus" | wc -l)
  result=clean
  if [ "$rc" -ne 0 ]; then
    result="FAILED (exit $rc; see $log and $work/crashes/$name/)"
    status=1
  fi
  printf "%-28s %12s %8s %8s %8s  %s\n" "$name" "${executions:-?}" "${cov:-?}" "${ft:-?}" "$files" "$result"
done
exit "$status"
