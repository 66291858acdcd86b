#!/usr/bin/env python3
"""Paced HTTP load on 127.0.0.1 for bench/remote_framerate.sh: a fixed request rate spread over
keep-alive connections, each sending on its own schedule (a late answer does not lower the
rate: the next requests go out at once until the schedule is met again).

Prints one line: requests, 2xx answers, errors, achieved rate, latency (send to answer) p50 / p99
/ max, p99 from the scheduled send time (includes queueing behind a late answer), own CPU."""

import argparse
import asyncio
import resource
import time

REQUESTS = {
    "info": b"GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "random": (
        b"POST /play/random HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        b'Content-Length: 22\r\n\r\n{"clientName":"bench"}'
    ),
}


async def connection(port, first, interval, count, kinds, stats):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    loop = asyncio.get_running_loop()
    for k in range(count):
        scheduled = first + k * interval
        delay = scheduled - loop.time()
        if delay > 0:
            await asyncio.sleep(delay)
        sent = loop.time()
        try:
            writer.write(REQUESTS[kinds[k % len(kinds)]])
            head = await reader.readuntil(b"\r\n\r\n")
            status = int(head.split(b" ", 2)[1])
            length = 0
            close = head.startswith(b"HTTP/1.0")
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                name = name.strip().lower()
                if name == b"content-length":
                    length = int(value)
                elif name == b"connection" and value.strip().lower() == b"close":
                    close = True
            if length:
                await reader.readexactly(length)
        except (OSError, asyncio.IncompleteReadError, ValueError):
            stats["errors"] += 1
            writer.close()
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            continue
        done = loop.time()
        stats["latency"].append(done - sent)
        stats["corrected"].append(done - scheduled)
        stats["ok" if 200 <= status < 300 else "errors"] += 1
        if close:
            writer.close()
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.close()


def rotated(items, by):
    by %= len(items)
    return items[by:] + items[:by]


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else 0.0


async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=8420)
    parser.add_argument("--rate", type=float, default=1000.0, help="requests per second, all connections")
    parser.add_argument("--connections", type=int, default=10)
    parser.add_argument("--duration", type=float, default=10.0, help="seconds")
    parser.add_argument("--mix", choices=["info", "random", "alternate"], default="alternate")
    args = parser.parse_args()

    kinds = ["info", "random"] if args.mix == "alternate" else [args.mix]
    interval = args.connections / args.rate
    count = int(args.duration / interval)
    stats = {"ok": 0, "errors": 0, "latency": [], "corrected": []}
    loop = asyncio.get_running_loop()
    cpu = resource.getrusage(resource.RUSAGE_SELF)
    start = loop.time() + 0.2
    wall = time.monotonic()
    await asyncio.gather(
        *(
            # Connections take turns: together they send every 1/rate seconds. Each alternates
            # the kinds, starting from a different one, so both are spread evenly.
            connection(args.port, start + i / args.rate, interval, count, rotated(kinds, i), stats)
            for i in range(args.connections)
        )
    )
    elapsed = time.monotonic() - wall - 0.2
    used = resource.getrusage(resource.RUSAGE_SELF)
    cpu_seconds = used.ru_utime + used.ru_stime - cpu.ru_utime - cpu.ru_stime
    answered = len(stats["latency"])
    ms = 1000.0
    print(
        f"load mix {args.mix} connections {args.connections} requests {answered} ok {stats['ok']} "
        f"errors {stats['errors']} rate {answered / elapsed:.1f} "
        f"p50_ms {percentile(stats['latency'], 0.5) * ms:.3f} p99_ms {percentile(stats['latency'], 0.99) * ms:.3f} "
        f"max_ms {max(stats['latency'], default=0) * ms:.3f} "
        f"p99_from_schedule_ms {percentile(stats['corrected'], 0.99) * ms:.3f} "
        f"client_cpu_pct {100.0 * cpu_seconds / elapsed:.1f}",
        flush=True,
    )


if __name__ == "__main__":
    asyncio.run(main())
