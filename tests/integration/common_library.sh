#!/bin/sh
# The shared library of the integration scripts (lib/common.sh), run in small scripts of its
# own: what fail prints and its exit status, the clean-up at exit (normal, failed, signalled),
# the number of tries the waits make, and stopping a background process. Waits run with a zero
# interval, so nothing here depends on time.
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/common.sh"
make_work quorell-common

# Runs the script text on standard input as $work/NAME.sh with the library sourced and the
# further arguments; its standard output goes to $work/out, its standard error to $work/err and
# its status to $rc.
run_script() {
  name=$1
  shift
  {
    echo "set -u"
    echo ". '$here/lib/common.sh'"
    cat
  } >"$work/$name.sh"
  sh "$work/$name.sh" "$@" >"$work/out" 2>"$work/err"
  rc=$?
}

# Fails unless file $1 holds exactly the text $2 (and a final newline).
expect_text() {
  printf '%s\n' "$2" >"$work/expected"
  cmp -s "$1" "$work/expected" ||
    fail "$3: expected:
$2
got:
$(cat "$1")"
}

# fail: the message under the script's name, then each registered report in order, exit 1.
run_script reporter <<'SCRIPT'
make_work quorell-common-reporter
printf 'one\ntwo\nthree\n' >"$work/full.out"
: >"$work/empty.log"
fail_shows "receiver output" "$work/full.out"
fail_shows "last lines" "$work/full.out" 2
fail_shows "empty" "$work/empty.log"
fail_shows "never written" "$work/missing.out"
fail_runs printf '[%s]\n' "it's 'quoted'" 'two  words' '$HOME'
echo "before the failure"
fail "the step" "did not happen"
echo "after the failure"
SCRIPT
[ "$rc" = 1 ] || fail "fail exited with $rc"
expect_text "$work/out" "before the failure" "fail's standard output"
expect_text "$work/err" "reporter: the step did not happen
--- receiver output:
one
two
three
--- last lines (last 2 lines):
two
three
--- empty: (empty)
[it's 'quoted']
[two  words]
[\$HOME]" "fail's report"

# show_logs: the non-empty files of the given endings, each under its path.
run_script logs "$work" <<'SCRIPT'
work=$1
echo first >"$work/a.log"
: >"$work/b.log"
echo second >"$work/c.out"
echo other >"$work/d.txt"
show_logs "$work" .log .out
SCRIPT
expect_text "$work/out" "--- $work/a.log:
first
--- $work/c.out:
second" "show_logs"

# The clean-up runs its commands in the order registered, each reading variables as they are at
# exit, removes the work directory last, and keeps the script's exit status.
for ending in "exit 3" "fail stopped" "kill -TERM \$\$; echo 'lived on after SIGTERM'"; do
  rm -f "$work/cleaned"
  run_script cleanup <<SCRIPT
make_work quorell-common-cleanup
echo "\$work" >"$work/work_dir"
pid=first
at_exit 'echo "stop \$pid; work there: \$([ -d "\$work" ] && echo yes)" >>"$work/cleaned"'
at_exit 'echo "then the second" >>"$work/cleaned"'
pid=second
$ending
SCRIPT
  case $ending in
    exit*) want=3 ;;
    *) want=1 ;;
  esac
  [ "$rc" = "$want" ] || fail "$ending: the script exited with $rc, not $want"
  [ -f "$work/cleaned" ] || fail "$ending: no clean-up ran"
  expect_text "$work/cleaned" "stop second; work there: yes
then the second" "$ending: the clean-up"
  [ ! -e "$(cat "$work/work_dir")" ] || fail "$ending: the work directory was left behind"
done

# until_true: TRIES retries after the first attempt; until_alive gives up once the process ends.
attempts=0
attempt() {
  attempts=$((attempts + 1))
  [ "$attempts" -ge "$1" ]
}
for case in "3 4 0" "3 5 1" "0 1 0" "0 2 1"; do
  set -- $case
  attempts=0
  until_true "$1" 0 attempt "$2"
  status=$?
  [ "$status" = "$3" ] && [ "$attempts" = "$(($1 + 1 < $2 ? $1 + 1 : $2))" ] ||
    fail "until_true $1 tries, success at attempt $2: status $status after $attempts attempts"
done
sh -c 'exit 0' &
ended_pid=$!
wait "$ended_pid"
attempts=0
until_alive "$ended_pid" 5 0 attempt 99 && fail "until_alive waited for a process that had ended"
[ "$attempts" = 1 ] || fail "until_alive tried $attempts times for a process that had ended"
sleep 30 &
running_pid=$!
at_exit 'stop_process "$running_pid"'
attempts=0
until_alive "$running_pid" 5 0 attempt 3 || fail "until_alive gave up while the process ran"

# stop_process: the process is gone and reaped; an empty or finished PID is no error.
stop_process "$running_pid"
kill -0 "$running_pid" 2>/dev/null && fail "stop_process left the process running"
running_pid=
stop_process "" || fail "stop_process failed with no process"
stop_process "$ended_pid" 2>"$work/err"
[ ! -s "$work/err" ] || fail "stop_process complained about a finished process: $(cat "$work/err")"

# matches_exceed and wait_for read the file as it is.
printf 'voice: watch\nvoice: microphone\nvoice: watch\n' >"$work/receiver.out"
matches_exceed "^voice: watch" "$work/receiver.out" 1 || fail "matches_exceed missed two matches"
matches_exceed "^voice: watch" "$work/receiver.out" 2 && fail "matches_exceed counted three matches"
matches_exceed "^voice" "$work/none.out" 0 && fail "matches_exceed counted in a missing file"
wait_for "^voice: microphone" "$work/receiver.out" || fail "wait_for missed a line that is there"
echo "common_library: fail, clean-up, waits and stop_process behave"
