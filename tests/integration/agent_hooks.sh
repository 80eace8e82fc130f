#!/bin/sh
# The coding agent's hooks end to end: "quorell hooks install" writes the settings file, the
# "PermissionRequest" hook's exact command from that file runs under /bin/sh with a request on
# standard input while a headless receiver runs and a paired simulator pings and answers.
# Runs in a private network namespace, so the hook's fixed port 47800 is free whatever else runs
# on this machine. Every process started here is killed and waited for.
set -u

build=${1:?usage: agent_hooks.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
receiver="$build/quorell"
device="$build/quorell-device"
for program in "$receiver" "$device"; do
  [ -x "$program" ] || fail "$program is missing; build the quorell and quorell-device targets"
done
if [ -z "${QUORELL_AGENT_HOOKS_NETNS:-}" ]; then
  unshare -n true 2>/dev/null || fail "cannot make a private network namespace (unshare -n)"
  exec unshare -n env QUORELL_AGENT_HOOKS_NETNS=1 /bin/sh "$0" "$@"
fi
ip link set lo up || exit 1

make_work quorell-hooks
receiver_pid=
listen_pid=
at_exit 'exec 3>&- 2>/dev/null' 'stop_process "$listen_pid"' 'stop_process "$receiver_pid"'
fail_shows "receiver output" "$work/receiver.out"
fail_shows "simulator output" "$work/listen.out"

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
unset QUORELL_HTTP_PORT

# Installing the hooks from the command line.
"$receiver" hooks install >"$work/install.out" 2>&1 || fail "hooks install failed: $(cat "$work/install.out")"
"$receiver" hooks status | grep -q "установлены в" || fail "hooks status does not say installed"
command=$(python3 -c 'import json, os
settings = json.load(open(os.path.join(os.environ["HOME"], ".claude/settings.json")))
print(settings["hooks"]["PermissionRequest"][0]["hooks"][0]["command"])') || fail "no hook command in the settings"

# The secret token: a private file in the config directory that the command hands to curl; the
# agent's settings only name the file. A second install keeps it.
token_file="$XDG_CONFIG_HOME/quorell/claude-hook-token"
[ "$(stat -c %a "$token_file" 2>/dev/null)" = 600 ] || fail "the token file is not private: $(ls -l "$token_file" 2>&1)"
grep -qx 'X-Quorell-Token: [0-9a-f]\{64\}' "$token_file" || fail "the token file holds no token line"
token=$(sed -n 's/^X-Quorell-Token: //p' "$token_file")
case "$command" in
  *"-H \"@$token_file\""*) ;;
  *) fail "the hook command does not send the token file: $command" ;;
esac
! grep -q "$token" "$HOME/.claude/settings.json" || fail "the token stands in the agent's settings"
"$receiver" hooks install >/dev/null 2>&1 || fail "a second hooks install failed"
[ "$(sed -n 's/^X-Quorell-Token: //p' "$token_file")" = "$token" ] || fail "a second install changed the token"

mkfifo "$work/answers"
"$receiver" --headless <"$work/answers" >"$work/receiver.out" 2>&1 &
receiver_pid=$!
exec 3>"$work/answers"
wait_for "listening: tcp [0-9]" "$work/receiver.out" || fail "the receiver did not start listening"
http="--http 127.0.0.1:47800"
identity="$work/device/identity.json"

"$device" --identity "$identity" $http pair --name "Часы" >"$work/pair.out" 2>&1 &
pair_pid=$!
wait_for "Код: " "$work/pair.out" || fail "the simulator showed no code: $(cat "$work/pair.out")"
code=$(sed -n 's/^Код: //p' "$work/pair.out")
wait_for "$code" "$work/receiver.out" || fail "the receiver did not show the code $code"
echo y >&3
wait "$pair_pid" || fail "pairing failed: $(cat "$work/pair.out")"

# Runs the hook command with request $1 on standard input; its output goes to $work/hook.out.
hook() {
  printf '%s' "$1" >"$work/request.json"
  /bin/sh -c "$command" <"$work/request.json" >"$work/hook.out" || fail "the hook command failed"
}
# Whether $work/hook.out holds JSON equal to $1.
same_json() {
  python3 -c 'import json, sys
sys.exit(0 if json.load(open(sys.argv[1])) == json.loads(sys.argv[2]) else 1)' "$work/hook.out" "$1"
}
# Starts the simulator listening with the given options and waits until it pinged.
listen() {
  : >"$work/listen.out"
  "$device" --identity "$identity" $http listen --interval 0.5 "$@" >"$work/listen.out" 2>&1 &
  listen_pid=$!
  wait_for "Слушаю" "$work/listen.out" || fail "the simulator does not listen"
  # Its first ping leaves right after that line; two intervals make sure the receiver has it.
  sleep 1
}
finish_listen() {
  wait "$listen_pid" || fail "the simulator failed: $(cat "$work/listen.out")"
  listen_pid=
}

permission='{"hook_event_name": "PermissionRequest", "session_id": "s", "tool_name": "Bash",
  "tool_input": {"command": "rm -rf build", "description": "Clean"}}'

# No device near: an empty answer at once.
start=$(date +%s)
hook "$permission"
[ ! -s "$work/hook.out" ] || fail "with no device near the hook printed: $(cat "$work/hook.out")"
[ $(($(date +%s) - start)) -lt 10 ] || fail "with no device near the hook waited"

listen --auto allow --answers 1 --seconds 60
hook "$permission"
finish_listen
same_json '{"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": {"behavior": "allow"}}}' ||
  fail "allow: $(cat "$work/hook.out")"
grep -q "(разрешение): Bash" "$work/listen.out" || fail "the simulator did not show the request"

listen --auto deny --answers 1 --seconds 60
hook "$permission"
finish_listen
same_json '{"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": {"behavior": "deny",
  "message": "The user denied this from their watch."}}}' || fail "deny: $(cat "$work/hook.out")"

input='{"questions": [{"question": "Какой язык?", "header": "Язык", "multiSelect": false,
  "options": [{"label": "C++"}, {"label": "Rust"}]}, {"question": "Что проверить?", "header": "Проверки",
  "multiSelect": true, "options": [{"label": "тесты"}, {"label": "сборку"}, {"label": "стиль"}]}]}'
listen --auto answer:1/0,2 --answers 1 --seconds 60
hook "{\"hook_event_name\": \"PermissionRequest\", \"tool_name\": \"AskUserQuestion\", \"tool_input\": $input}"
finish_listen
answered=$(python3 -c 'import json, sys
value = json.loads(sys.argv[1])
value["answers"] = {"Какой язык?": "Rust", "Что проверить?": "тесты, стиль"}
print(json.dumps(value))' "$input")
same_json "{\"hookSpecificOutput\": {\"hookEventName\": \"PermissionRequest\", \"decision\": {\"behavior\": \"allow\", \"updatedInput\": $answered}}}" ||
  fail "answer: $(cat "$work/hook.out")"

# Posts that are not the installed command's, while the device is near (a real request would
# wait for it): no token, a wrong token, and what a web page makes a browser send. Each gets the
# empty answer at once and shows nothing on the device.
request="$work/stranger.json"
printf '%s' "$permission" >"$request"
stranger() {
  start=$(date +%s)
  curl -s -m 20 --data-binary @"$request" "$@" http://127.0.0.1:47800/claude-hook >"$work/hook.out" ||
    fail "a stranger's post failed ($*)"
  [ ! -s "$work/hook.out" ] || fail "a stranger's post got an answer ($*): $(cat "$work/hook.out")"
  [ $(($(date +%s) - start)) -lt 5 ] || fail "a stranger's post waited ($*)"
}
listen --seconds 4
stranger -H "Content-Type: application/json"
stranger -H "Content-Type: application/json" -H "X-Quorell-Token: $(printf '%064d' 0)"
stranger -H "Content-Type: application/json" -H "X-Quorell-Token: $(printf '%s' "$token" | cut -c 2-)0"
stranger -H "Origin: https://evil.example" -H "Content-Type: text/plain"
finish_listen
# Only the closed notices of the answered requests above may show.
! grep -q "(разрешение)" "$work/listen.out" || fail "a stranger's post reached the device: $(cat "$work/listen.out")"

# "Stop": an empty answer at once, and the finished notice on the device.
listen --seconds 3
start=$(date +%s)
hook '{"hook_event_name": "Stop", "last_assistant_message": "**Готово**: всё собрано."}'
[ ! -s "$work/hook.out" ] || fail "the Stop hook printed: $(cat "$work/hook.out")"
[ $(($(date +%s) - start)) -lt 3 ] || fail "the Stop hook waited"
finish_listen
grep -q "(готово): Claude" "$work/listen.out" || fail "the simulator did not show the finished notice"
grep -q "Готово: всё собрано." "$work/listen.out" || fail "the notice lost its text"

# Seconds since the epoch, with fractions.
now() {
  date +%s.%N
}
elapsed() {
  python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.2f}")' "$1" "$2"
}
# Posts $1 as the hook command does, straight from curl (whose failure the command hides); its
# body goes to $work/hook.out, its trace to $work/curl.err; prints the status code.
post_hook() {
  curl -sS -v -m 20 -o "$work/hook.out" -w '%{http_code}' -H "Content-Type: application/json" \
    -H "@$token_file" --data-binary @"$1" http://127.0.0.1:47800/claude-hook 2>"$work/curl.err"
}

# The agent kills a waiting hook (Esc in its terminal): the request leaves the device's list at
# once instead of after the 110 s time-out.
listen --seconds 60
curl -s -m 115 -H "Content-Type: application/json" -H "@$token_file" --data-binary @"$request" \
  http://127.0.0.1:47800/claude-hook >"$work/killed.out" 2>&1 &
killed_pid=$!
until_true 50 0.1 grep -q "(разрешение): Bash" "$work/listen.out" || fail "the killed hook's request did not show"
id=$(sed -n 's/^Событие агента #\([0-9]*\) (разрешение).*/\1/p' "$work/listen.out" | tail -n 1)
killed_at=$(now)
stop_process "$killed_pid"
# The device pings every half second: two seconds leave room for a slow machine.
until_true 20 0.1 grep -q "^Событие агента #$id (закрыто)" "$work/listen.out" ||
  fail "the killed hook's request #$id stayed open on the device"
echo "killed hook: closed on the device after $(elapsed "$killed_at" "$(now)") s"
stop_process "$listen_pid"
listen_pid=

# Two agent sessions: one waits on the device while the other ends its turn, then asks twice
# (the user answered the first in the agent's terminal). The turn's end leaves the other
# session's request open and answerable; the session's new request replaces its own older one,
# whose hook gets the empty answer and whose event closes.
# Posts request $1 (a file name) from session $2 for command $3 in the background.
session_request() {
  printf '{"hook_event_name": "PermissionRequest", "session_id": "%s", "tool_name": "Bash",
    "tool_input": {"command": "%s"}}' "$2" "$3" >"$work/$1.json"
  curl -s -m 115 -H "Content-Type: application/json" -H "@$token_file" --data-binary @"$work/$1.json" \
    http://127.0.0.1:47800/claude-hook >"$work/$1.out" 2>&1 &
}
# The id of the event the device showed for command $1.
event_id() {
  grep -B 1 "^  $1\$" "$work/listen.out" | sed -n 's/^Событие агента #\([0-9]*\) .*/\1/p' | tail -n 1
}
gone() {
  ! kill -0 "$1" 2>/dev/null
}
a_pid= b1_pid= b2_pid=
at_exit 'stop_process "$a_pid"' 'stop_process "$b1_pid"' 'stop_process "$b2_pid"'
listen --seconds 60
session_request a a "make a"
a_pid=$!
until_true 50 0.1 grep -q "make a" "$work/listen.out" || fail "session a's request did not show"
hook '{"hook_event_name": "Stop", "session_id": "b", "last_assistant_message": "b готово"}'
until_true 50 0.1 grep -q "b готово" "$work/listen.out" || fail "session b's turn end did not show"
! gone "$a_pid" || fail "session b's turn end answered session a's hook: $(cat "$work/a.out")"
session_request b1 b "make b1"
b1_pid=$!
until_true 50 0.1 grep -q "make b1" "$work/listen.out" || fail "session b's request did not show"
b1_id=$(event_id "make b1")
session_request b2 b "make b2"
b2_pid=$!
until_true 50 0.1 gone "$b1_pid" || fail "session b's older request was not answered when it asked again"
wait "$b1_pid" || fail "session b's older hook failed"
b1_pid=
[ ! -s "$work/b1.out" ] || fail "session b's older request got an answer: $(cat "$work/b1.out")"
until_true 20 0.1 grep -q "^Событие агента #$b1_id (закрыто)" "$work/listen.out" ||
  fail "session b's older request #$b1_id stayed open on the device"
! gone "$a_pid" || fail "session b's new request answered session a's hook"
stop_process "$listen_pid"
listen_pid=
listen --auto allow --answers 2 --seconds 60
finish_listen
for name in a b2; do
  eval "pid=\$${name}_pid"
  wait "$pid" || fail "the hook of request $name failed"
  grep -q '"allow"' "$work/$name.out" || fail "request $name was not answered from the device: $(cat "$work/$name.out")"
done
a_pid= b2_pid=

# Hook input beyond the receiver's cap (a Write of 1.5 MB): the empty answer at once, the body
# never read. curl asks to be told to go on before sending a body this large.
python3 -c 'import json
print(json.dumps({"hook_event_name": "PermissionRequest", "session_id": "s", "tool_name": "Write",
                  "tool_input": {"file_path": "/tmp/big", "content": "x" * 1500000}}))' >"$work/large.json"
started=$(now)
status=$(post_hook "$work/large.json") || fail "the oversized hook post failed: $(cat "$work/curl.err")"
echo "oversized hook: answered $status after $(elapsed "$started" "$(now)") s"
[ "$status" = 200 ] || fail "the oversized hook post got status $status: $(cat "$work/curl.err")"
[ ! -s "$work/hook.out" ] || fail "the oversized hook post got an answer: $(cat "$work/hook.out")"
grep -qi "^> Expect: 100-continue" "$work/curl.err" || fail "curl did not wait for continue: $(cat "$work/curl.err")"
# The installed command itself prints nothing for it, and the receiver still hears hooks.
hook "$(cat "$work/large.json")"
[ ! -s "$work/hook.out" ] || fail "the hook command printed for an oversized input: $(cat "$work/hook.out")"
printf '%s' '{"hook_event_name": "Stop", "session_id": "s"}' >"$work/stop.json"
[ "$(post_hook "$work/stop.json")" = 200 ] || fail "a hook post after the oversized one failed: $(cat "$work/curl.err")"

"$receiver" hooks remove >/dev/null || fail "hooks remove failed"
"$receiver" hooks status | grep -q "не установлены" || fail "hooks status still says installed"
exit 0
