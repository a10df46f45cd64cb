#!/usr/bin/env python3
"""Mixed-traffic client for bench/soak: every answer is checked, the service's
resident memory and open descriptors are sampled once a minute."""
import argparse
import http.client
import json
import os
import re
import sys
import threading
import time

HEX_ID = re.compile(r"^[0-9a-f]{24}$")
UNAUTHORIZED = b'{"status":401,"error":"Unauthorized"}\n'


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.wrong = {}
        self.examples = []

    def add(self, kind, ok, detail=""):
        with self.lock:
            self.counts[kind] = self.counts.get(kind, 0) + 1
            if not ok:
                self.wrong[kind] = self.wrong.get(kind, 0) + 1
                if len(self.examples) < 10:
                    self.examples.append(f"{kind}: {detail}")


def worker(kind, stop, stats, token, seq):
    conn = None
    credentials = json.dumps({"username": "soakuser", "email": "soak@example.com", "password": "Secreto1!"})
    n = 0
    while not stop.is_set():
        n += 1
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", 3000, timeout=30)
            if kind == "index":
                conn.request("GET", "/")
                r = conn.getresponse()
                body = r.read()
                doc = json.loads(body)
                ok = r.status == 200 and doc.get("message") == "Welcome to the REST API"
            elif kind == "refusal":
                headers = {"Content-Type": "application/json"}
                if n % 2:
                    headers["Autorization"] = "Bearer " + token[:-2] + ("AA" if token[-2:] != "AA" else "BB")
                path = "/auth/sign-in" if n % 4 < 2 else "/auth/sign-up"
                conn.request("POST", path, credentials, headers)
                r = conn.getresponse()
                body = r.read()
                ok = r.status == 401 and body == UNAUTHORIZED
            elif kind == "signin":
                conn.request("POST", "/auth/sign-in", credentials,
                             {"Content-Type": "application/json", "Autorization": "Bearer " + token})
                r = conn.getresponse()
                body = r.read()
                doc = json.loads(body)
                ok = (r.status == 200 and doc.get("message") == "Sign in successful"
                      and isinstance(doc["data"][0]["token"], str) and doc["data"][0]["token"].count(".") == 2)
            else:  # signup
                i = next(seq)
                user = json.dumps({"username": f"soak{i:06d}", "email": f"soak{i}@example.com",
                                   "password": "Secreto1!"})
                conn.request("POST", "/auth/sign-up", user,
                             {"Content-Type": "application/json", "Autorization": "Bearer " + token})
                r = conn.getresponse()
                body = r.read()
                doc = json.loads(body)
                ok = (r.status == 200 and doc.get("message") == "Sign up successful"
                      and len(doc["data"]) == 1 and HEX_ID.match(doc["data"][0]) is not None)
            stats.add(kind, ok, f"{r.status} {body[:200]!r}")
        except Exception as e:  # transport errors count as wrong answers
            stats.add(kind, False, repr(e))
            if conn is not None:
                conn.close()
            conn = None


def counter():
    i = 0
    while True:
        i += 1
        yield i


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--token", required=True)
    ap.add_argument("--duration", type=int, default=600)
    ap.add_argument("--warmup", type=int, default=30)
    args = ap.parse_args()

    # The user that sign-in looks for.
    # The first insert also creates the collection, which can outlast the
    # 5-second deadline on a busy machine: set-up may try a few times.
    for _ in range(5):
        c = http.client.HTTPConnection("127.0.0.1", 3000, timeout=30)
        c.request("POST", "/auth/sign-up",
                  json.dumps({"username": "soakuser", "email": "soak@example.com", "password": "Secreto1!"}),
                  {"Content-Type": "application/json", "Autorization": "Bearer " + args.token})
        r = c.getresponse()
        body = r.read()
        if r.status == 200:
            break
        time.sleep(1)
    if r.status != 200:
        print(f"soak: set-up sign-up failed: {r.status} {body!r}", file=sys.stderr)
        return 1
    c.close()

    stats = Stats()
    stop = threading.Event()
    seq = counter()
    seq_lock = threading.Lock()

    class SafeSeq:
        def __next__(self):
            with seq_lock:
                return next(seq)

    kinds = ["index", "index", "refusal", "signin", "signup"]
    threads = [threading.Thread(target=worker, args=(k, stop, stats, args.token, SafeSeq())) for k in kinds]
    start = time.monotonic()
    for t in threads:
        t.start()

    samples = []
    first = (rss_kib(args.pid), fd_count(args.pid))
    samples.append((0, *first))
    next_sample = args.warmup
    while True:
        now = time.monotonic() - start
        if now >= args.duration:
            break
        if now >= next_sample:
            samples.append((int(now), rss_kib(args.pid), fd_count(args.pid)))
            next_sample = next_sample + 60 if next_sample >= 60 else 60
        time.sleep(min(1.0, max(0.0, args.duration - now)))
    stop.set()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    samples.append((int(elapsed), rss_kib(args.pid), fd_count(args.pid)))

    total = sum(stats.counts.values())
    wrong = sum(stats.wrong.values())
    print(f"duration_s {elapsed:.0f}")
    print(f"requests {total} ({total / elapsed:.0f}/s)")
    for k in ("index", "refusal", "signin", "signup"):
        print(f"  {k:8s} {stats.counts.get(k, 0):9d} wrong {stats.wrong.get(k, 0)}")
    print(f"wrong_or_failed {wrong}")
    for e in stats.examples:
        print(f"  e.g. {e}")
    print("samples (t_s rss_kib fds):")
    for t, rss, fds in samples:
        print(f"  {t:5d} {rss:8d} {fds:5d}")
    warm = samples[1] if len(samples) > 2 else samples[0]
    end = samples[-1]
    print(f"rss_kib after warm-up {warm[1]} end {end[1]}; fds after warm-up {warm[2]} end {end[2]}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
