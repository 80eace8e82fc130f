# Sourced first by every integration and benchmark script (and relied on by the other files in
# this folder): the failure report, bounded waits, stopping background processes, and one
# clean-up that runs however the script ends.
#
#   . "$here/lib/common.sh"
#   need_tools TOOL...                    # fails naming the first tool that is not installed
#   make_work quorell-NAME                # sets $work: a temp dir removed at exit, last of all
#   at_exit 'stop_process "$pid"' ...     # commands run at exit in the order registered; each is
#                                         # a string evaluated then, so it sees the current $pid
#   fail_shows LABEL FILE [LINES]         # a file fail prints (only its last LINES lines if given)
#   fail_runs COMMAND [ARG...]            # a command fail runs, its output going to stderr
#   fail MESSAGE...                       # "<script>: MESSAGE", the above in order, exit 1
#   until_true TRIES INTERVAL COMMAND...  # retries COMMAND, sleeping INTERVAL s at most TRIES times
#   until_alive PID TRIES INTERVAL COMMAND...  # the same, giving up early once PID has ended
#                                         # (COMMAND's output is discarded; it must not wait
#                                         # with these itself, as they share their counters)
#   wait_for PATTERN FILE                 # up to 10 s for a line matching PATTERN in FILE
#   matches_exceed PATTERN FILE COUNT     # whether more than COUNT lines of FILE match PATTERN
#   stop_process PID                      # SIGTERM and wait, if PID is set and still running
#   free_port                             # prints a TCP port free on every address now

script_name=$(basename "$0" .sh)
common_exit_commands=
common_failure_commands=
common_work=

# Words quoted for eval, so that a registered command keeps its arguments as given.
common_quote() {
  for common_word; do
    printf "'%s' " "$(printf '%s\n' "$common_word" | sed "s/'/'\\\\''/g")"
  done
}

at_exit() {
  for common_command; do
    common_exit_commands="$common_exit_commands$common_command
"
  done
}

common_exit() {
  eval "$common_exit_commands"
  # Last, so that nothing stopped above is still writing into it.
  [ -z "$common_work" ] || rm -rf "$common_work"
}
trap common_exit EXIT
# A shell killed by a signal skips its EXIT trap: leave through exit so the clean-up runs.
trap 'exit 1' INT TERM HUP

make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX") || fail "could not make a temporary directory"
  common_work=$work
}

need_tools() {
  for common_tool; do
    command -v "$common_tool" >/dev/null 2>&1 ||
      fail "$common_tool is missing; run scripts/install-deps.sh"
  done
}

fail_runs() {
  common_failure_commands="$common_failure_commands$(common_quote "$@")
"
}

fail_shows() {
  fail_runs show_file "$@"
}

# Prints FILE $2 under "--- $1:", or only its last $3 lines; says so when it is empty and prints
# nothing when it does not exist (the step that writes it never ran).
show_file() {
  if [ ! -e "$2" ]; then
    return 0
  elif [ ! -s "$2" ]; then
    echo "--- $1: (empty)"
  elif [ -n "${3:-}" ]; then
    echo "--- $1 (last $3 lines):"
    tail -n "$3" "$2"
  else
    echo "--- $1:"
    cat "$2"
  fi
}

# Prints every file in folder $1 whose name ends in one of the further arguments (".log"),
# each under its path, skipping empty ones.
show_logs() {
  common_dir=$1
  shift
  for common_suffix; do
    for common_log in "$common_dir"/*"$common_suffix"; do
      [ -s "$common_log" ] || continue
      echo "--- $common_log:"
      cat "$common_log"
    done
  done
}

fail() {
  # Taken before running, so that a failure inside the report cannot report again.
  common_report=$common_failure_commands
  common_failure_commands=
  {
    echo "$script_name: $*"
    eval "$common_report"
  } >&2
  exit 1
}

# The wait behind until_true and until_alive; $1 is the watched PID or empty.
common_until() {
  common_watched=$1 common_limit=$2 common_pause=$3
  shift 3
  common_try=0
  until "$@" >/dev/null 2>&1; do
    common_try=$((common_try + 1))
    [ "$common_try" -le "$common_limit" ] || return 1
    [ -z "$common_watched" ] || kill -0 "$common_watched" 2>/dev/null || return 1
    sleep "$common_pause"
  done
}

until_true() {
  common_until "" "$@"
}

until_alive() {
  common_until "$@"
}

wait_for() {
  until_true 100 0.1 grep -q "$1" "$2"
}

matches_exceed() {
  common_count=$(grep -c "$1" "$2" 2>/dev/null)
  [ "${common_count:-0}" -gt "$3" ]
}

stop_process() {
  if [ -n "$1" ] && kill "$1" 2>/dev/null; then
    wait "$1" 2>/dev/null
  fi
}

# A port for a receiver started with a fixed port. Taken below the range the system hands out
# for outgoing connections and port 0 (32768 and up), so that no other test's client, such as a
# flood's 10,000 connections, can take it between this choice and the receiver's bind; only
# another choice of this kind could, one in 12,000.
free_port() {
  python3 -c '
import random, socket
families = [(socket.AF_INET, "0.0.0.0")]
if socket.has_ipv6:
    try:
        socket.socket(socket.AF_INET6).close()
        families.append((socket.AF_INET6, "::"))
    except OSError:
        pass  # no IPv6 on this machine
for _ in range(200):
    port = random.randrange(20000, 32768)
    try:
        for family, address in families:
            with socket.socket(family) as s:
                s.bind((address, port))
    except OSError:
        continue
    print(port)
    break
else:
    raise SystemExit("free_port: no free port found")
'
}
