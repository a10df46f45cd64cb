#!/usr/bin/env python3
# Start-to-first-answer: exec of the service -> first 200 on GET /; then idle RSS.
# Run inside a private network namespace: unshare -n python3 start-bench.py BIN WORKDIR N
import os, socket, statistics, subprocess, sys, time
binary, workdir, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
def get200():
    try:
        s = socket.create_connection(("127.0.0.1", 3000), timeout=1)
    except OSError:
        return False
    try:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = s.recv(64)
        return data.startswith(b"HTTP/1.1 200")
    except OSError:
        return False
    finally:
        s.close()
times, rss = [], []
for i in range(n):
    t0 = time.perf_counter()
    p = subprocess.Popen([binary], cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not get200():
        if p.poll() is not None:
            sys.exit("service ended early")
        time.sleep(0.001)
    times.append((time.perf_counter() - t0) * 1000)
    time.sleep(0.5)
    with open(f"/proc/{p.pid}/status") as f:
        rss += [int(l.split()[1]) for l in f if l.startswith("VmRSS:")]
    p.kill(); p.wait()
print(f"runs={n} start-to-first-200 ms: median={statistics.median(times):.1f} min={min(times):.1f} max={max(times):.1f}")
print(f"idle RSS KiB (0.5 s after first answer): median={statistics.median(rss):.0f} min={min(rss)} max={max(rss)}")
