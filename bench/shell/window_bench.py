#!/usr/bin/env python3
"""Window and bridge figures: cold start, memory beside chromium, stripped size, bridge round trip.

Usage: window_bench.py PROGRAM [--runs N] [--calls N]

Starts its own Xvfb (a free display) and D-Bus session, and ends only what it started.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def tree_pss(pid):
    procs = [(p, process_name(p), pss_kib(p)) for p in descendants(pid)]
    return sum(k for _, _, k in procs), procs


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Session:
    """A private X display and D-Bus session for the whole run."""

    def __init__(self, work):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            display = f.readline().strip()
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--print-address", "--nofork"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = self.bus.stdout.readline().strip()
        home = os.path.join(work, "home")
        os.makedirs(home)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, DISPLAY=f":{display}", DBUS_SESSION_BUS_ADDRESS=address, HOME=home,
                        XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                        XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1")

    def close(self):
        stop(self.bus)
        stop(self.xvfb)


def cold_start(program, env, runs):
    """Seconds from starting the process to the load event of the start page, which follows
    the page's module script."""
    times = []
    for _ in range(runs):
        t0 = time.time_ns()
        proc = subprocess.Popen([program], env=dict(env, LARK_STARTUP_TRACE="1"),
                                stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        for line in proc.stderr:
            m = re.match(r"lark-startup page-loaded (\d+)", line)
            if m:
                times.append((int(m.group(1)) - t0) / 1e9)
                break
        stop(proc)
        time.sleep(0.3)
    return times


def window_memory(program, env, settle):
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(settle)
    total, procs = tree_pss(proc.pid)
    stop(proc)
    return total, procs


def chromium_memory(program, env, settle, work):
    server = subprocess.Popen([program, "--serve", "--port", "0"], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    address = server.stdout.readline().split()[1]
    profile = tempfile.mkdtemp(dir=work)
    browser = subprocess.Popen(
        ["/usr/bin/chromium", f"--app={address}", f"--user-data-dir={profile}", "--no-sandbox",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--window-size=1440,900"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(settle)
    total, procs = tree_pss(browser.pid)
    server_kib = pss_kib(server.pid)
    stop(browser)
    stop(server)
    return total, procs, server_kib


def stripped_size(program, work):
    out = os.path.join(work, "stripped")
    subprocess.run(["strip", "-o", out, program], check=True)
    return os.path.getsize(out)


def bridge_round_trip(program, env, calls):
    """Per-call times of `calls` sequential count_words calls from the page, through WebDriver."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"

    def wd(method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=600) as res:
            return json.load(res)["value"]

    for _ in range(100):
        try:
            wd("GET", "/status")
            break
        except OSError:
            time.sleep(0.1)
    session = wd("POST", "/session", {"capabilities": {"alwaysMatch": {
        "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}})["sessionId"]
    try:
        wd("POST", f"/session/{session}/url", {"url": "lark://app/"})
        for _ in range(100):
            if wd("POST", f"/session/{session}/execute/sync",
                  {"script": "return !!window.larkBridge", "args": []}):
                break
            time.sleep(0.1)
        script = """
          const done = arguments[arguments.length - 1];
          (async (calls) => {
            const text = '云雀 Studio 是一个写作与发布客户端。Larkwell Studio writes and publishes.';
            const name = (await window.larkBridge.invoke('count_words', { text }).then(() => 'count_words',
              () => 'draft_list'));
            const args = name === 'count_words' ? { text } : {};
            // performance.now() is coarse in the web view (about 1 ms), so calls are timed in
            // batches of 100 and each batch gives its mean per call.
            const times = [];
            const batch = 100;
            const start = performance.now();
            for (let i = 0; i < calls; i += batch) {
              const t = performance.now();
              for (let j = 0; j < batch; j++) {
                try { await window.larkBridge.invoke(name, args); } catch (e) {}
              }
              times.push((performance.now() - t) / batch);
            }
            const total = performance.now() - start;
            return { name, times, total };
          })(arguments[0]).then(done);
        """
        return wd("POST", f"/session/{session}/execute/async", {"script": script, "args": [calls]})
    finally:
        try:
            wd("DELETE", f"/session/{session}")
        except OSError:
            pass
        stop(driver)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--parts", default="start,memory,size,bridge")
    a = parser.parse_args()
    parts = a.parts.split(",")
    program = os.path.abspath(a.program)
    work = tempfile.mkdtemp(prefix="lark-window-bench-")
    session = Session(work)
    try:
        if "start" in parts:
            times = cold_start(program, session.env, a.runs)
            print(f"cold start to page script: median {statistics.median(times) * 1000:.0f} ms "
                  f"(min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f}, {len(times)} runs)")
        if "memory" in parts:
            win_kib, win_procs = window_memory(program, session.env, a.settle)
            chr_kib, chr_procs, server_kib = chromium_memory(program, session.env, a.settle, work)
            print(f"memory (PSS {a.settle:.0f} s after start): window {win_kib / 1024:.0f} MiB in "
                  f"{len(win_procs)} processes "
                  f"({', '.join(f'{n} {k / 1024:.0f}' for _, n, k in win_procs)}); "
                  f"chromium --app {chr_kib / 1024:.0f} MiB in {len(chr_procs)} processes "
                  f"(+ browser-mode server {server_kib / 1024:.0f} MiB); "
                  f"ratio {win_kib / chr_kib:.2f}")
        if "size" in parts:
            size = stripped_size(program, work)
            print(f"stripped program: {size / 1e6:.2f} MB ({size} bytes)")
        if "bridge" in parts:
            result = bridge_round_trip(program, session.env, a.calls)
            t = sorted(result["times"])
            p99 = t[min(len(t) - 1, int(len(t) * 0.99))]
            print(f"bridge round trip ({result['name']}, {a.calls} sequential calls, per call over "
                  f"batches of 100): mean {result['total'] / a.calls * 1000:.0f} µs, "
                  f"median {statistics.median(t) * 1000:.0f} µs, p99 {p99 * 1000:.0f} µs")
    finally:
        session.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
