#!/bin/sh
# The whole test suite on a fresh Debian 12 or Debian 13 machine (as root): installs what it
# needs, then builds and runs the tests plainly, under ASan+UBSan and under TSan, builds the
# benchmarks, builds and briefly runs every fuzz target, and runs the plain phase again in a
# Debian 13 chroot (scripts/debian13.sh). QUORELL_PHASES picks some of the phases: any of
# "plain asan tsan bench fuzz debian13".
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
PHASES=${QUORELL_PHASES:-plain asan tsan bench fuzz debian13}
for phase in $PHASES; do
  case $phase in
    plain | asan | tsan | bench | fuzz | debian13) ;;
    *)
      echo "test.sh: no phase \"$phase\" (the phases: plain asan tsan bench fuzz debian13)" >&2
      exit 2
      ;;
  esac
done
wants() { case " $PHASES " in *" $1 "*) return 0 ;; esac; return 1; }

./scripts/install-deps.sh

# Each phase's time, with its build's share, is printed at the end (also when a phase fails).
times="" phase_name="" phase_start=0 build_took=""
started=$(date +%s)
phase_end() {
  [ -n "$phase_name" ] || return 0
  times="$times$(printf '%6ss  %s' $(($(date +%s) - phase_start)) "$phase_name")"
  [ -z "$build_took" ] || times="$times (building: ${build_took}s)"
  times="$times
"
  phase_name="" build_took=""
}
print_times() {
  phase_end
  printf '\n=== times ===\n%s%6ss  in all\n' "$times" $(($(date +%s) - started))
}
trap print_times EXIT
step() {
  phase_end
  printf '\n=== %s ===\n' "$*"
  phase_name=$* phase_start=$(date +%s)
}

build() {  # dir, extra cmake args... (TARGET=name builds only that target)
  dir=$1; shift
  build_start=$(date +%s)
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir" -j "$JOBS" ${TARGET:-}
  build_took=$(($(date +%s) - build_start))
}

# The benchmarks are built with the plain build, and only when they are run.
if wants bench; then bench=ON; else bench=OFF; fi
if wants plain || wants bench; then
  step "plain build and tests"
  build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON -DQUORELL_BENCH=$bench
fi
if wants plain; then
  ctest --test-dir build/release --output-on-failure -j "$JOBS"
fi

if wants asan; then
  step "ASan + UBSan build and tests"
  build build/asan -DCMAKE_BUILD_TYPE=Debug -DQUORELL_SANITIZE=address,undefined -DQUORELL_BENCH=OFF \
    -DCMAKE_UNITY_BUILD=ON
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp ctest --test-dir build/asan --output-on-failure -j "$JOBS"
fi

if wants tsan; then
  step "TSan build and tests"
  build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORELL_SANITIZE=thread -DQUORELL_BENCH=OFF \
    -DCMAKE_UNITY_BUILD=ON
  # TSan needs a memory layout without the newest high-entropy address randomisation.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp \
    setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure -j "$JOBS"
fi

if wants bench; then
  step "benchmarks (short run)"
  # Each program's table is kept beside it; the ratios the goals are stated in are shown.
  for b in build/release/bench/*_bench; do
    [ -x "$b" ] || continue
    "$b" --benchmark_min_time=0.05 --benchmark_color=false >"$b.out"
    grep "(goal:" "$b.out" || true
  done
  echo "benchmarks ran"
  # The receiver end to end: a flood of 100000 sealed frames must all be acknowledged.
  sh bench/transport_flood.sh build/release
  # A receiver limited to 1,024 open files under a 30 s connection flood while a device streams.
  sh bench/connection_flood.sh build/release 30
  # The virtual microphone end to end: every click the simulator sends must reach a recorder.
  sh bench/mic_latency.sh build/release 20
  # The tray application: start-up to the tray icon, CPU and memory with the panel closed and open.
  sh bench/desktop_cost.sh build/release
fi

if wants fuzz; then
  step "fuzz targets (build and short run)"
  CC=clang CXX=clang++ TARGET=fuzz_targets build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORELL_FUZZ=ON -DCMAKE_UNITY_BUILD=ON
  for f in build/fuzz/fuzz/*_fuzz; do
    [ -x "$f" ] || continue
    "$f" -max_total_time="${FUZZ_SECONDS:-10}" -rss_limit_mb=2048 -print_final_stats=0 2>/dev/null \
      || { echo "fuzz target $f failed"; exit 1; }
    echo "fuzz $(basename "$f"): clean for ${FUZZ_SECONDS:-10}s"
  done
fi

if wants debian13; then
  step "Debian 13 chroot: install, plain build and tests, package"
  JOBS=$JOBS "$ROOT/scripts/debian13.sh"
fi

phase_end
echo
echo "=== all suites passed ==="
