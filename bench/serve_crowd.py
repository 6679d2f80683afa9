#!/usr/bin/env python3
"""How long plghost serve takes to answer GET / and GET /api/links while a
crowd of connections is open: IDLE that send nothing and SLOW that send one
byte of a request head every 2 s (what docs/security.md's figures are).

bench/serve_crowd.py [PLGHOST] [--idle N] [--slow N] [--tries N]

PLGHOST defaults to build/native/host/plghost. Each GET has a fresh
connection and waits at most 60 s; a try that gets no answer is shown as
"none". Python's standard library only."""
import argparse
import os
import re
import resource
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request


def start(plghost, scratch):
    out = open(os.path.join(scratch, "out"), "w+")
    process = subprocess.Popen(
        [plghost, "serve", "--listen", "127.0.0.1:0",
         "--state", os.path.join(scratch, "state"),
         "-o", os.path.join(scratch, "files")],
        stdout=out, stderr=subprocess.DEVNULL)
    for _ in range(200):
        out.seek(0)
        m = re.match(r"http://127\.0\.0\.1:(\d+)/[?#]token=([0-9a-f]{64})",
                     out.read())
        if m:
            return process, int(m.group(1)), m.group(2)
        time.sleep(0.05)
    process.kill()
    raise SystemExit("plghost serve printed no address")


def timed_get(port, path, token):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path))
    request.add_header("Authorization", "Bearer " + token)
    began = time.monotonic()
    try:
        status = urllib.request.urlopen(request, timeout=60).status
    except urllib.error.HTTPError as e:
        status = e.code
    except OSError:
        return "none", time.monotonic() - began
    return status, time.monotonic() - began


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("plghost", nargs="?",
                        default="build/native/host/plghost")
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--slow", type=int, default=100)
    parser.add_argument("--tries", type=int, default=5)
    args = parser.parse_args()
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    with tempfile.TemporaryDirectory(prefix="plg-crowd-") as scratch:
        process, port, token = start(args.plghost, scratch)
        try:
            slow = [socket.create_connection(("127.0.0.1", port))
                    for _ in range(args.slow)]
            idle = [socket.create_connection(("127.0.0.1", port))
                    for _ in range(args.idle)]
            head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 200
            done = threading.Event()

            def drip():
                for i in range(len(head)):
                    for s in slow:
                        try:
                            s.send(head[i:i + 1])
                        except OSError:
                            pass
                    if done.wait(2):
                        return
            threading.Thread(target=drip, daemon=True).start()
            time.sleep(0.5)
            print("%d idle, %d slow connections open" % (len(idle), len(slow)))
            print("path        status  seconds")
            for _ in range(args.tries):
                for path in ("/", "/api/links"):
                    status, seconds = timed_get(port, path, token)
                    print("%-11s %-7s %.3f" % (path, status, seconds),
                          flush=True)
            done.set()
        finally:
            process.terminate()
            process.wait()


if __name__ == "__main__":
    main()
