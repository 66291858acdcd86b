#!/usr/bin/env python3
"""GET /events clients for bench/remote_load.sh.

  sse_clients.py latency PORT STREAMS ROUNDS   plays ROUNDS clips (alternating ids) and
      prints "p50_ms p99_ms samples": the time from sending each POST /play/<id> to each
      stream's event naming that id.

Each stream comes from a loopback address of its own (127.0.0.2, 127.0.0.3, ...), as the phones
of a LAN would: the server keeps only a few streams per client address.
  sse_clients.py hold PORT STREAMS             opens STREAMS streams, prints "ready", keeps
      reading them until standard input closes.
  sse_clients.py stuck PORT ROUNDS             opens a stream that never reads (a 4 KB receive
      buffer) beside one that does, plays ROUNDS clips and times a GET /info on a new
      connection after every tenth; prints "median_ms worst_ms answered asked".
"""
import json
import selectors
import socket
import sys
import time
import urllib.parse


def client_address(n):
    """The n-th stream's own source address: 127.0.0.2 and on (the whole 127/8 is loopback)."""
    return "127.0.%d.%d" % ((n + 2) // 256, (n + 2) % 256)


def open_stream(port, n=0):
    s = socket.create_connection(("127.0.0.1", port), source_address=(client_address(n), 0))
    s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    s.setblocking(False)
    return s


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.head_done = False

    def events(self):
        """State events completed by what the socket has now."""
        try:
            chunk = self.sock.recv(65536)
        except BlockingIOError:
            return []
        if not chunk:
            raise ConnectionError("stream closed")
        self.buffer += chunk
        if not self.head_done:
            end = self.buffer.find(b"\r\n\r\n")
            if end < 0:
                return []
            status = self.buffer.split(b" ", 2)[1]
            if status != b"200":
                raise ConnectionError("stream refused: " + status.decode())
            self.buffer = self.buffer[end + 4:]
            self.head_done = True
        out = []
        while b"\n\n" in self.buffer:
            block, self.buffer = self.buffer.split(b"\n\n", 1)
            for line in block.split(b"\n"):
                if line.startswith(b"data: "):
                    out.append(json.loads(line[6:]))
        return out


def post(port, path):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % path).encode())
    return s


def latency(port, streams, rounds):
    selector = selectors.DefaultSelector()
    readers = [Reader(open_stream(port, n)) for n in range(streams)]
    for r in readers:
        selector.register(r.sock, selectors.EVENT_READ, r)
    # Wait for every stream's first event.
    waiting = set(readers)
    while waiting:
        for key, _ in selector.select(5):
            if key.data.events():
                waiting.discard(key.data)
    sounds = json.loads(urllib.request.urlopen("http://127.0.0.1:%d/sounds" % port).read())["sounds"]
    ids = [sounds[0]["id"], sounds[1]["id"]]
    samples = []
    for i in range(rounds):
        clip = ids[i % 2]
        started = time.perf_counter()
        answer = post(port, "/play/" + urllib.parse.quote(clip))
        pending = set(readers)
        deadline = started + 5
        while pending and time.perf_counter() < deadline:
            for key, _ in selector.select(0.5):
                for event in key.data.events():
                    if key.data in pending and event.get("id") == clip and event.get("playing"):
                        samples.append((time.perf_counter() - started) * 1000)
                        pending.discard(key.data)
        answer.recv(4096)
        answer.close()
        if pending:
            print("missed %d events in round %d" % (len(pending), i), file=sys.stderr)
        time.sleep(0.02)
    samples.sort()
    pick = lambda q: samples[min(len(samples) - 1, int(q * len(samples)))]
    print("%.2f %.2f %d" % (pick(0.5), pick(0.99), len(samples)))


def hold(port, streams):
    readers = [Reader(open_stream(port, n)) for n in range(streams)]
    selector = selectors.DefaultSelector()
    for r in readers:
        selector.register(r.sock, selectors.EVENT_READ, r)
    selector.register(sys.stdin, selectors.EVENT_READ, None)
    print("ready", flush=True)
    while True:
        for key, _ in selector.select():
            if key.data is None:
                if not sys.stdin.readline():
                    return
            else:
                key.data.events()


def info_ms(port):
    started = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    answer = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        answer += chunk
    s.close()
    return (time.perf_counter() - started) * 1000, answer.startswith(b"HTTP/1.1 200")


def stuck(port, rounds):
    held = socket.socket()
    held.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    held.bind((client_address(0), 0))
    held.connect(("127.0.0.1", port))
    held.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    reader = Reader(open_stream(port, 1))
    sounds = json.loads(urllib.request.urlopen("http://127.0.0.1:%d/sounds" % port).read())["sounds"]
    ids = [sounds[0]["id"], sounds[1]["id"]]
    times, answered = [], 0
    for i in range(rounds):
        answer = post(port, "/play/" + urllib.parse.quote(ids[i % 2]))
        answer.recv(4096)
        answer.close()
        try:
            reader.events()
        except ConnectionError:
            pass
        if i % 10 == 0:
            ms, ok = info_ms(port)
            times.append(ms)
            answered += ok
    held.close()
    times.sort()
    print("%.2f %.2f %d %d" % (times[len(times) // 2], times[-1], answered, len(times)))


if __name__ == "__main__":
    import urllib.request
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "latency":
        latency(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "stuck":
        stuck(port, int(sys.argv[3]))
    else:
        hold(port, int(sys.argv[3]))
