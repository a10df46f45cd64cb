#!/usr/bin/env python3
"""Resident memory of an HTTP server with many idle keep-alive connections, and
GET / latency while they stay open.

    bench/idle_conns.py --pid PID --port PORT [--conns 10000]

Each idle connection first completes one GET / (so the server has really
served it), then stays open without sending. While all are open, wrk measures
GET / latency on 4 more connections. Needs `ulimit -n` above --conns.
"""
import argparse
import asyncio
import re
import subprocess


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        text = f.read()
    rss = int(re.search(r"VmRSS:\s+(\d+)", text).group(1))
    threads = int(re.search(r"Threads:\s+(\d+)", text).group(1))
    return rss, threads


async def one(port, request):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(request)
    await writer.drain()
    head = await reader.readuntil(b"\r\n\r\n")
    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
    await reader.readexactly(length)
    if not head.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(head[:40])
    return writer


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--conns", type=int, default=10000)
    ap.add_argument("--batch", type=int, default=500)
    ap.add_argument("--duration", default="10s")
    args = ap.parse_args()
    request = b"GET / HTTP/1.1\r\nHost: bench\r\n\r\n"

    rss, threads = rss_kib(args.pid)
    print(f"idle: RSS {rss / 1024:.1f} MiB, {threads} threads")

    writers = []
    for start in range(0, args.conns, args.batch):
        n = min(args.batch, args.conns - start)
        writers += await asyncio.gather(*(one(args.port, request) for _ in range(n)))
    await asyncio.sleep(1)
    rss, threads = rss_kib(args.pid)
    print(f"{len(writers)} idle keep-alive connections: RSS {rss / 1024:.1f} MiB, {threads} threads")

    wrk = await asyncio.create_subprocess_exec(
        "wrk", "-t1", "-c4", "-d" + args.duration, "--latency", f"http://127.0.0.1:{args.port}/",
        stdout=subprocess.PIPE)
    out, _ = await wrk.communicate()
    text = out.decode()
    for line in text.splitlines():
        if re.match(r"\s+(50|75|90|99)%", line) or "Requests/sec" in line or "Latency" in line:
            print("wrk:", line.strip())
    rss, threads = rss_kib(args.pid)
    print(f"after the latency run: RSS {rss / 1024:.1f} MiB, {threads} threads")

    for w in writers:
        w.close()


if __name__ == "__main__":
    asyncio.run(main())
