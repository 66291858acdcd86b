#!/usr/bin/env python3
"""Request shapes a hostile or unlucky LAN client can send, for bench/remote_load.sh.

  hostile_clients.py manykeys PORT KEYS     POSTs a JSON object of KEYS distinct keys and, once
      it is sent, a 5 KB body beside it; prints "heavy_ms status small_ms status" (request
      sent -> answer).
  hostile_clients.py waiting PORT COUNT     opens COUNT connections that each send a request
      head with Content-Length: 100 and one byte of body, then times three GET /info on new
      connections; prints "worst_ms answered" (answered: how many of the three got 200).
  hostile_clients.py chunked PORT PID FORM MIB   sends POST /stop chunked with an endless
      chunk extension, trailer or run of leading zeros (FORM: extension, trailer, zeros) for up
      to MIB MiB; prints "sent_mib growth_mb status": what was sent before the server answered
      or closed, and the server's resident memory at its peak minus before.
"""
import resource
import socket
import sys
import threading
import time


def post(port, path, body, results, name):
    started = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port))
    head = ("POST %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\n\r\n" % (path, len(body))).encode()
    s.sendall(head + body)
    answer = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        answer += chunk
    s.close()
    results[name] = ((time.monotonic() - started) * 1000, answer.split(b" ", 2)[1].decode() if answer else "0")


ALPHABET = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"


def key(i):
    # Three characters for 125,000 keys: 8 bytes a member, so the object stays under 1 MiB.
    return bytes([ALPHABET[i // 3844 % 62], ALPHABET[i // 62 % 62], ALPHABET[i % 62]])


def many_keys(port, keys):
    body = b"{" + b",".join(b'"%s":0' % key(i) for i in range(keys)) + b',"clientName":"many"}'
    small = b'{"clientName":"small","pad":"' + b"p" * 5000 + b'"}'
    results = {}
    heavy = threading.Thread(target=post, args=(port, "/play/x", body, results, "heavy"))
    heavy.start()
    time.sleep(0.05)  # a client a moment later, not a synchronisation
    post(port, "/play/y", small, results, "small")
    heavy.join()
    print("%.1f %s %.1f %s" % (results["heavy"] + results["small"]))


def info_ms(port):
    started = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=60)
        s.sendall(b"GET /info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        answer = s.recv(65536)
        s.close()
    except OSError:
        answer = b""
    return (time.monotonic() - started) * 1000, answer.startswith(b"HTTP/1.1 200")


def waiting(port, count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(4096, hard), hard))
    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        try:
            s.sendall(b"POST /play/x HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{")
        except OSError:
            pass
        held.append(s)
    time.sleep(1)  # let the server take them off its queue
    times = [info_ms(port) for _ in range(3)]
    print("%.1f %d" % (max(t for t, _ in times), sum(1 for _, ok in times if ok)))
    for s in held:
        s.close()


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def chunked(port, pid, form, mib):
    starts = {"extension": (b"2;e=", b"a"), "trailer": (b"0\r\nX-Trailer: ", b"a"), "zeros": (b"", b"0")}
    start, filler = starts[form]
    before = rss_kb(pid)
    peak = before
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + start)
    s.setblocking(False)
    block = filler * 65536
    sent = 0
    answer = b""
    while sent < mib * 1024 * 1024:
        try:
            sent += s.send(block)
        except BlockingIOError:
            time.sleep(0.001)
        except OSError:
            break
        try:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
            if b"\r\n\r\n" in answer:
                break
        except BlockingIOError:
            pass
        peak = max(peak, rss_kb(pid))
    peak = max(peak, rss_kb(pid))
    s.setblocking(True)
    s.settimeout(5)
    try:
        answer += s.recv(4096)
    except OSError:
        pass
    s.close()
    status = answer.split(b" ", 2)[1].decode() if answer.startswith(b"HTTP/") else "none"
    print("%.1f %.1f %s" % (sent / 1048576, (peak - before) / 1024, status))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "manykeys":
        many_keys(int(sys.argv[2]), int(sys.argv[3]))
    elif command == "waiting":
        waiting(int(sys.argv[2]), int(sys.argv[3]))
    elif command == "chunked":
        chunked(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
