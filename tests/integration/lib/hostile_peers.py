#!/usr/bin/env python3
"""Hostile peers on the local network, for flood tests of the receiver.

Every peer speaks from the address --source (127.0.0.2 unless told), as another machine on the
network would: the genuine device of a test speaks from 127.0.0.1.

Connection flood (the default): holds --idle silent TCP connections to the frame port, --slow
HTTP connections that send a request header one byte every 100 ms, and --pour connections that
pour random bytes into the frame port. A connection the receiver closes is opened again after a
pause, so the pressure lasts. Runs for --seconds, then prints one line of counts.

Pairing attacks (--pairing MODE):
  requests  pairing requests under random device IDs at --rate per second over one TCP
            connection, and one per second in an HTTP post: each would hold the one pairing
            place and keep a genuine device out;
  prompts   the same, each followed by its device key, so that every request taken shows a
            prompt with a new code; the posts start once the TCP connection has been answered,
            so that the pairing taken first is the connection's;
  post      one HTTP post of --count request and device-key pairs.
Prints the replies counted: "mac keys N, busy N, silent N".

Parked requests (--park N): N HTTP connections each send all but the last byte of the largest
request the receiver takes, and N TCP connections all but the last byte of the largest frame;
they hold them for --seconds (the receiver has to keep every byte until the rest comes), then
close. Prints how many connections the receiver closed meanwhile.

Pipelined requests (--pipeline N): N/2 HTTP connections pipeline `GET /` and N/2 TCP
connections pipeline a pairing request (each answered with a pairing reply), as fast as the
receiver takes them, and never read an answer; a connection the receiver ends is opened again.
Runs for --seconds, then prints the bytes sent and the connections the receiver ended.
"""
import argparse
import errno
import os
import random
import resource
import selectors
import signal
import socket
import sys
import time

SLOW_HEADER = b"POST /frames HTTP/1.1\r\nHost: flood\r\nContent-Length: 1048576\r\n" + b"X-Pad: " + b"a" * 4096


PAIR = 8


def frame(kind, payload):
    return bytes([kind]) + len(payload).to_bytes(4, "big") + payload


def read_frames(buffer):
    """The complete frames at the start of buffer, and the rest."""
    frames = []
    while len(buffer) >= 5:
        size = int.from_bytes(buffer[1:5], "big")
        if len(buffer) < 5 + size:
            break
        frames.append((buffer[0], buffer[5 : 5 + size]))
        buffer = buffer[5 + size :]
    return frames, buffer


class FakeDevice:
    """A pairing party with a fresh key under a random device ID."""

    def __init__(self, rng):
        from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
        from cryptography.hazmat.primitives import serialization
        import hashlib

        key = X25519PrivateKey.generate()
        self.public = key.public_key().public_bytes(
            serialization.Encoding.Raw, serialization.PublicFormat.Raw
        )
        self.commitment = hashlib.sha256(self.public).digest()
        self.device_id = bytes(rng.getrandbits(8) for _ in range(16))

    def request(self):
        return frame(PAIR, b"\x01" + self.commitment + self.device_id + "Мои часы".encode())

    def device_key(self):
        return frame(PAIR, b"\x03" + self.device_id + self.public)


def count_replies(frames, counts):
    for kind, payload in frames:
        if kind != PAIR or not payload:
            continue
        if payload[0] == 0x02:
            counts["mac keys"] += 1
        elif payload[:2] == b"\x04\x00":
            counts["busy"] += 1


def http_post(source, port, body, origin=None):
    """Posts frames to /frames from source (as a web page would when `origin` is given: the
    browser names the page and a form's type); returns the frames of the answer."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    kind = "text/plain" if origin else "application/octet-stream"
    page = f"Origin: {origin}\r\n" if origin else ""
    head = (
        f"POST /frames HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}\r\n"
        f"Content-Type: {kind}\r\n{page}Connection: close\r\n\r\n"
    )
    s.sendall(head.encode() + body)
    answer = b""
    length = None
    while length is None or len(answer) < length:
        data = s.recv(65536)
        if not data:
            break
        answer += data
        if length is None and b"\r\n\r\n" in answer:
            header, _, answer = answer.partition(b"\r\n\r\n")
            for line in header.split(b"\r\n"):
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
    s.close()
    return read_frames(answer)[0]


def pairing_attack(args):
    rng = random.Random()
    counts = {"mac keys": 0, "busy": 0, "sent": 0, "reconnects": 0}
    if args.pairing == "post":
        body = b""
        for _ in range(args.count):
            fake = FakeDevice(rng)
            body += fake.request() + fake.device_key()
        count_replies(http_post(args.source, args.http_port, body, args.origin), counts)
        counts["sent"] = args.count
    else:
        def connect():
            s = socket.create_connection(
                ("127.0.0.1", args.tcp_port), timeout=10, source_address=(args.source, 0)
            )
            s.setblocking(False)
            return s

        tcp = connect()
        buffer = b""
        start = time.monotonic()
        next_post = start
        sent = 0
        tcp_answered = False
        while time.monotonic() - start < args.seconds:
            fake = FakeDevice(rng)
            out = fake.request()
            if args.pairing == "prompts":
                out += fake.device_key()
            try:
                tcp.sendall(out)
            except OSError:
                # Closed by the receiver (its place taken by another pairing): come back.
                tcp.close()
                tcp, buffer = connect(), b""
                counts["reconnects"] += 1
                continue
            sent += 1
            # With keys, the posts wait until the stream's own connection was answered, so that
            # the one pairing taken is the connection's: its prompt must end when it closes
            # (a post's pairing lasts until the receiver stops hearing from it).
            if time.monotonic() >= next_post and (args.pairing != "prompts" or tcp_answered):
                extra = FakeDevice(rng)
                body = extra.request() + (extra.device_key() if args.pairing == "prompts" else b"")
                count_replies(http_post(args.source, args.http_port, body), counts)
                sent += 1
                next_post += 1.0
            deadline = start + sent / args.rate
            while time.monotonic() < deadline:
                try:
                    data = tcp.recv(65536)
                except BlockingIOError:
                    time.sleep(0.005)
                    continue
                except OSError:
                    data = b""
                if not data:
                    break
                frames, buffer = read_frames(buffer + data)
                count_replies(frames, counts)
                tcp_answered = tcp_answered or bool(frames)
        counts["sent"] = sent
        if args.hold:
            # The connection stays while the caller looks at the receiver.
            time.sleep(args.hold)
        tcp.close()
    silent = counts["sent"] - counts["mac keys"] - counts["busy"]
    print(
        f"mac keys {counts['mac keys']}, busy {counts['busy']}, silent {silent}, "
        f"reconnects {counts['reconnects']}",
        flush=True,
    )


# The largest request body and frame payload the receiver takes.
MAX_HTTP_BODY = 1024 * 1024 + 5 + 262144
MAX_FRAME_PAYLOAD = 262144


def park(args):
    parked = []
    head = (
        f"POST /frames HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {MAX_HTTP_BODY}\r\n"
        "Content-Type: application/octet-stream\r\n\r\n"
    ).encode()
    http_request = head + b"\x00" * (MAX_HTTP_BODY - 1)
    tcp_frame = bytes([7]) + MAX_FRAME_PAYLOAD.to_bytes(4, "big") + b"\x00" * (MAX_FRAME_PAYLOAD - 1)
    for port, data in ((args.http_port, http_request), (args.tcp_port, tcp_frame)):
        for _ in range(args.park):
            try:
                s = socket.create_connection(
                    ("127.0.0.1", port), timeout=10, source_address=(args.source, 0)
                )
                s.sendall(data)
                parked.append(s)
            except OSError:
                pass  # closed while sending: the receiver made room
    if args.ready:
        with open(args.ready, "w") as f:
            f.write("ready\n")
    time.sleep(args.seconds)
    closed = 0
    for s in parked:
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        s.close()
    print(f"parked {len(parked)} of {2 * args.park} requests, {closed} closed by the receiver", flush=True)


def pipeline(args):
    rng = random.Random(31)
    http_request = b"GET / HTTP/1.1\r\nHost: flood\r\n\r\n" * 512
    tcp_request = FakeDevice(rng).request() * 256
    peers = [[args.http_port, http_request, None, 0] for _ in range(args.pipeline // 2)]
    peers += [[args.tcp_port, tcp_request, None, 0] for _ in range(args.pipeline - args.pipeline // 2)]
    counts = {"bytes": 0, "connects": 0, "ended": 0}

    def connect(peer):
        try:
            s = socket.create_connection(("127.0.0.1", peer[0]), timeout=10, source_address=(args.source, 0))
        except OSError:
            peer[2] = None
            return
        s.setblocking(False)
        peer[2], peer[3] = s, 0
        counts["connects"] += 1

    for peer in peers:
        connect(peer)
    if args.ready:
        with open(args.ready, "w") as f:
            f.write("ready\n")
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    end = time.monotonic() + args.seconds
    while not stopping and time.monotonic() < end:
        progress = False
        for peer in peers:
            if peer[2] is None:
                connect(peer)
                continue
            data = peer[1]
            try:
                sent = peer[2].send(data[peer[3] :])
                counts["bytes"] += sent
                peer[3] = (peer[3] + sent) % len(data)
                progress = progress or sent > 0
            except BlockingIOError:
                pass
            except OSError:
                # Ended by the receiver: come back, as an attacker would.
                counts["ended"] += 1
                peer[2].close()
                peer[2] = None
        if not progress:
            time.sleep(0.005)
    held = sum(1 for p in peers if p[2] is not None)
    for peer in peers:
        if peer[2] is not None:
            peer[2].close()
    print(
        f"pipelining peers: {counts['connects']} connects, {counts['bytes']} bytes of requests sent, "
        f"{counts['ended']} ended by the receiver, {held} open at the end",
        flush=True,
    )


class Peer:
    def __init__(self, kind, port):
        self.kind = kind
        self.port = port
        self.sock = None
        self.connected = False
        self.next_at = 0.0  # when to (re)connect or send next
        self.sent = 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tcp-port", type=int, required=True)
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--idle", type=int, default=10000)
    parser.add_argument("--slow", type=int, default=200)
    parser.add_argument("--pour", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--reconnect-after", type=float, default=5.0)
    parser.add_argument("--ready", help="file created once every peer tried to connect")
    parser.add_argument("--pairing", choices=["requests", "prompts", "post"])
    parser.add_argument("--source", default="127.0.0.2")
    parser.add_argument("--rate", type=float, default=20)
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--hold", type=float, default=0)
    parser.add_argument("--origin", help="post as a web page of this origin (with --pairing post)")
    parser.add_argument("--park", type=int, default=0)
    parser.add_argument("--pipeline", type=int, default=0)
    args = parser.parse_args()
    if args.pipeline:
        pipeline(args)
        return
    if args.pairing:
        pairing_attack(args)
        return
    if args.park:
        park(args)
        return

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = args.idle + args.slow + args.pour + 64
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))
    if hard < need:
        sys.exit(f"hostile_peers: the open-file limit {hard} is below the {need} needed")

    sel = selectors.DefaultSelector()
    peers = [Peer("idle", args.tcp_port) for _ in range(args.idle)]
    peers += [Peer("slow", args.http_port) for _ in range(args.slow)]
    peers += [Peer("pour", args.tcp_port) for _ in range(args.pour)]
    counts = {"connects": 0, "refused": 0, "closed": 0, "bytes": 0}
    rng = random.Random(15)
    noise = bytes(rng.getrandbits(8) for _ in range(65536))

    def drop(peer, now):
        if peer.sock is not None:
            try:
                sel.unregister(peer.sock)
            except (KeyError, ValueError):
                pass
            peer.sock.close()
        peer.sock = None
        peer.connected = False
        peer.next_at = now + args.reconnect_after

    def connect(peer, now):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # The port is chosen at connect, not bind, so 10,000 peers do not run out of ports.
        s.setsockopt(socket.IPPROTO_IP, getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24), 1)
        s.bind((args.source, 0))
        s.setblocking(False)
        err = s.connect_ex(("127.0.0.1", peer.port))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            counts["refused"] += 1
            peer.next_at = now + args.reconnect_after
            return
        counts["connects"] += 1
        peer.sock = s
        peer.sent = 0
        peer.next_at = now
        # Readable means the receiver closed it (nothing else ever comes back).
        sel.register(s, selectors.EVENT_READ, peer)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    start = time.monotonic()
    end = start + args.seconds
    ready_written = False
    while not stopping:
        now = time.monotonic()
        if now >= end:
            break
        for peer in peers:
            if peer.sock is None:
                if now >= peer.next_at:
                    connect(peer, now)
                continue
            if peer.kind == "idle" or now < peer.next_at:
                continue
            try:
                if peer.kind == "slow":
                    i = peer.sent % len(SLOW_HEADER)
                    peer.sock.send(SLOW_HEADER[i : i + 1])
                    peer.sent += 1
                    counts["bytes"] += 1
                    peer.next_at = now + 0.1
                else:
                    offset = rng.randrange(0, len(noise) - 1024)
                    counts["bytes"] += peer.sock.send(noise[offset : offset + 1024])
                    peer.next_at = now + 0.01
            except BlockingIOError:
                peer.next_at = now + 0.01
            except OSError:
                counts["closed"] += 1
                drop(peer, now)
        if not ready_written and args.ready:
            with open(args.ready, "w") as f:
                f.write("ready\n")
            ready_written = True
        for key, _ in sel.select(timeout=0.02):
            peer = key.data
            try:
                data = peer.sock.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if peer.kind == "slow" and data:
                continue  # an answer to nothing: keep going
            if not data:
                counts["closed"] += 1
                drop(peer, time.monotonic())
    held = sum(1 for p in peers if p.sock is not None)
    print(
        f"hostile peers over {time.monotonic() - start:.0f} s: {counts['connects']} connects, {counts['closed']} closed by the receiver, "
        f"{counts['refused']} refused, {counts['bytes']} bytes sent, {held} open at the end",
        flush=True,
    )


if __name__ == "__main__":
    main()
