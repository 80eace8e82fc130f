#!/usr/bin/env python3
"""Hostile peers on the local network, for flood tests of the receiver.

Holds --idle silent TCP connections to the frame port, --slow HTTP connections that send a
request header one byte every 100 ms, and --pour connections that pour random bytes into the
frame port. A connection the receiver closes is opened again after a pause, so the pressure
lasts. Runs for --seconds, then prints one line of counts.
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
    args = parser.parse_args()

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
