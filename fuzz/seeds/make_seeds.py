#!/usr/bin/env python3
"""Writes a starting corpus for every fuzz target into OUT/<target>/: frames, pairing messages
and sealed frames from tests/fixtures/link_vectors.json, and small well-formed samples of each
stored file and request the targets read."""
import json
import os
import struct
import sys

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
out = sys.argv[1]
vectors = json.load(open(os.path.join(root, "tests", "fixtures", "link_vectors.json")))
seeds = {}


def add(target, data):
    if isinstance(data, str):
        data = data.encode()
    seeds.setdefault(target, []).append(data)


frames = [bytes.fromhex(v["frame"]) for v in vectors["sealed"]]
inners = [bytes.fromhex(v["inner"]) for v in vectors["sealed"]]
pairing = [bytes.fromhex(v) for k, v in vectors["pairing"].items() if k.endswith("Payload")]

for chunk in (0, 7, 63):
    add("frame_decoder_fuzz", bytes([chunk]) + b"".join(frames + inners))
for frame in frames + inners:
    add("frame_decoder_fuzz", b"\x10" + frame)
    add("sealed_open_fuzz", frame)
for payload in pairing:
    add("pair_message_fuzz", payload)

pcm = b"".join(struct.pack("<h", int(8000 * ((i % 40) - 20) / 20)) for i in range(320))
add("audio_payload_fuzz", b"\x00" + pcm)
add("audio_payload_fuzz", b"\x01" + struct.pack("<hB", 0, 0) + bytes(range(0, 160)))

add("agent_reply_fuzz", bytes([3, 1]))
add("agent_reply_fuzz", bytes([4, 2, 2, 1, 0]))
add("agent_reply_fuzz", json.dumps([{"question": "Какой вариант?", "options": ["да", "нет"],
                                     "multiSelect": False}], ensure_ascii=False))

hook = {"session_id": "s1", "hook_event_name": "PermissionRequest", "tool_name": "Bash",
        "tool_input": {"command": "ls -la"}, "cwd": "/home/user/project"}
question = {"session_id": "s1", "hook_event_name": "PreToolUse", "tool_name": "AskUserQuestion",
            "tool_input": {"questions": [{"question": "Что дальше?", "header": "Шаг",
                                          "options": [{"label": "Тесты"}, {"label": "Сборка"}],
                                          "multiSelect": False}]}}
stop = {"session_id": "s2", "hook_event_name": "Stop", "last_assistant_message": "Готово"}
add("hook_request_fuzz", json.dumps(dict(hook, session_id=7)))
add("hook_request_fuzz", json.dumps(dict(hook, hook_event_name="Stop")))
for body in (hook, question, stop):
    text = json.dumps(body, ensure_ascii=False)
    add("hook_request_fuzz", text)
    encoded = text.encode()
    add("http_request_fuzz", b"POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        b"application/json\r\nContent-Length: %d\r\n\r\n" % len(encoded) + encoded)
add("http_request_fuzz", b"POST /frames HTTP/1.1\r\nHost: 192.168.1.2:47800\r\nContent-Length: %d"
    b"\r\n\r\n" % len(frames[0]) + frames[0])
add("http_request_fuzz", b"GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n")
add("http_request_fuzz", b"\x00\x10POST /claude-hook HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: "
    b"100-continue\r\nContent-Length: 1500000\r\n\r\n")
add("http_response_reader_fuzz", b"\x05HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" %
    len(frames[1]) + frames[1])
add("http_response_reader_fuzz", b"\x00HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n"
    b"Quorell Mac is listening\n")

add("keychain_file_fuzz", json.dumps({"Quorell": {"macDevices": "AAECAwQ=",
                                                  "macDevicesForgotten": "W10="}}))
add("user_defaults_file_fuzz", json.dumps({"introDone": True, "sourceMicUID": "alsa_input.usb",
                                           "macID": "FEDCBA98-7654-3210-FEDC-BA9876543210",
                                           "dictationProfiles": {"type": "data",
                                                                 "base64": "W10="}}))
profile = [{"id": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "name": "Диктовка", "mode": "tap",
            "shortcut": {"keyCode": 63, "flags": 8388608, "label": "fn"},
            "appBundleID": "org.example.editor", "appName": "Editor"},
           {"id": "00000000-0000-0000-0000-000000000001", "name": "Удержание", "mode": "hold",
            "shortcut": None}]
add("dictation_profiles_fuzz", json.dumps(profile, ensure_ascii=False))
add("stored_peers_fuzz", json.dumps([{"id": "01234567-89AB-CDEF-0123-456789ABCDEF",
                                      "name": "Часы",
                                      "keys": {"toMac": "xjC9Rljm/HjgJShQlcWCmFa98/UcVJybXF3DrNP1crw=",
                                               "toDevice": "sup43f+8CTgCJXM7/tle61b9y8N8xdPogoONF7AI3O0="}}],
                                    ensure_ascii=False))
add("claude_settings_fuzz", json.dumps({"permissions": {"allow": ["Bash(ls:*)"]},
                                        "hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [
                                            {"type": "command", "command": "echo hi"}]}]}}))
add("claude_settings_fuzz", "{}")

def sway_frame(payload, kind=0):
    payload = payload.encode() if isinstance(payload, str) else payload
    return b"i3-ipc" + struct.pack("=II", len(payload), kind) + payload


add("sway_reply_fuzz", sway_frame('[{"success":true},{"success":true}]'))
add("sway_reply_fuzz", sway_frame('[{"success":false,"parse_error":true,"error":"Unknown"}]') +
    sway_frame("[]"))
add("sway_reply_fuzz", '[{"success":true}]')

add("kwin_window_list_fuzz", json.dumps([
    {"id": "org.telegram.desktop", "class": "telegram-desktop", "pid": 4242, "regular": True},
    {"id": "", "class": "plasmashell", "pid": 0, "regular": False}, {"pid": 99999999999}]))
add("kwin_window_list_fuzz", "[]")

add("cgroup_unit_fuzz", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
    "app-gnome-firefox\\x2desr-4242.scope\n")
add("cgroup_unit_fuzz", "1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/"
    "app-flatpak-org.telegram.desktop-1234.scope\n0::/\n")
add("cgroup_unit_fuzz", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
    "snap.firefox.firefox-0b1c.scope\n")

samples = b"".join(struct.pack("<h", (i * 37) % 2000 - 1000) for i in range(160))
wav = (b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
       struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16) + b"data" +
       struct.pack("<I", len(samples)) + samples)
add("wav_file_fuzz", wav)

for target, items in seeds.items():
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    for n, data in enumerate(items):
        with open(os.path.join(folder, "seed-%02d" % n), "wb") as f:
            f.write(data)
print("seeds for %d targets in %s" % (len(seeds), out))
