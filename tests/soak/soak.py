#!/usr/bin/env python3
"""Concurrency soak: the passes that share one bus folder, run together without end.

Four workers loop `tick`, `next`, `compress` and `feed` of one build on one bus (a scratch
HOME with the demo house) while a checker reads every report file of ours as fast as it can.
Nothing is locked, so what this proves is that every file is replaced whole: a reader never
meets a torn LAST json or NOW text, the chore cursor always holds one number, and the two
shared files (the steal file that answer stamps, the always-grow file that curious and the
chore rotation both write) never lose the lines that belong to someone else.

Run as: soak.py --binary <gototarn> --project <its project folder> --source <checkout>
SOAK_SECONDS sets the length (60 by default; the hand-run form is 600). The summary line
gives passes per worker, files read and failures; the exit status is 0 only with no failure.

With --serve PORT --pki DIR the build under test is one whose hosts all name 127.0.0.1:PORT
and which trusts DIR/ca.pem: the soak makes that authority and a server certificate, and
serves every source of the feed over HTTPS with answers of every kind (pages, JSON, a phase
that disagrees, 404 and 503, slow answers, a body beyond the feed's cut and one answer in
thirty that outlasts the feed's time-out). It then also asks that the feed saw real answers.
Exit status 77 (a skip) when the port is taken.
"""
import argparse
import errno
import http.server
import json
import os
import random
import re
import ssl
import subprocess
import sys
import tempfile
import threading
import time

WORKERS = ("tick", "next", "compress", "feed")
# A pass that runs longer than this hangs: the tick's own children are bounded at 60 s
# (each watcher call) and 120 s (the mail pull), and the demo house's scripts end at once.
PASS_LIMIT_S = {"tick": 420, "next": 300, "compress": 120, "feed": 120}
# The text reports we write; the other *_NOW.txt files of the bus belong to the siblings.
OUR_NOW = {"FEED", "DISCERN", "CURIOUS", "ANSWER", "COMPRESS", "CONTEXT", "SAY", "TICK",
           "CHORE", "WATCH", "NEED", "PROVE"}
NOW_NAME = re.compile(r"^TARN_([A-Z_]+)_NOW\.txt$")
LAST_NAME = re.compile(r"^TARN_[A-Z_]+_LAST\.json$")
CURSOR = re.compile(rb"^[0-9]+\n\Z")
STEAL_STAMPS = ("technique=", "answer=", "answered=")
# The lines the chore rotation writes into the always-grow file, by their fixed beginnings.
CHORE_GROW_LINES = (
    "# TARN ALWAYS GROW · ",
    "law=she always grows · rotate chore · something to do · not wait for chat",
    "how=gototarn tick|grow · tarn_local_grow.sh cron */20 · river */15",
    "chore=",
    "chore_ok=",
    "phase=",
    "not=wait for chat · LLM · brain-of-others",
    "cmd=gototarn next · bash ~/mara/tarn_local_grow.sh install",
    "Oskar=auto grow · she has work every cycle",
)


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.passes = {w: 0 for w in WORKERS}
        self.status = {w: {} for w in WORKERS}
        self.files_read = 0
        self.feed_answered = 0  # the most sources one feed report saw answered
        self.failures = []

    def fail(self, text):
        with self.lock:
            if len(self.failures) < 50:
                self.failures.append(text)
            else:
                self.failures[-1] = "... and more"


# What each path of the served hosts answers: status, body, seconds before answering.
PAGE = ("<html><head><title>tarn chat</title></head><body><p>phase=37 · tarn river · "
        "verdict=GREEN · the door is open</p></body></html>")
ROUTES = {
    "/lang/VERSION": (200, "tt-2.0\nlanguage=Tarn\nphase=37\ncli=gototarn\n", 0),
    "/lang/wire.json": (200, json.dumps({"ok": True, "phase": "37", "version": "tt-2.0"}), 0),
    "/lang/status.json": (200, json.dumps({"status": "GREEN", "phase": "36"}), 0),
    "/lang/brain.json": (200, json.dumps({"ok": True, "facts": 40, "version": "tt-1.9"}), 0),
    "/lang/feed.json": (200, json.dumps({"sources": 16, "pick": "gototarn_need"}), 0.2),
    "/api/gototarn/health": (200, "ok · verdict=GREEN · exit=0", 0),
    "/api/gototarn/email_disk": (200, "mail disk · 72% · ünïcödé · " * 600, 0),
    "/api/gototarn/need": (503, "need open · heat · try later", 0),
    "/api/open.json": (200, json.dumps({"open": ["agent_loops", "compress"]}), 0),
    "/idle/": (404, "not here", 0),
    "/api/alive": (200, "alive", 0.3),
    "/": (200, PAGE, 0),
}
# One answer in this many waits past the feed's 3 s time-out.
LATE_ONE_IN = 30


class SourceHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        status, body, delay = ROUTES.get(self.path, (404, "no such source", 0))
        if random.randrange(LATE_ONE_IN) == 0:
            delay = 4
        time.sleep(delay)
        data = body.encode("utf-8")
        try:
            self.send_response(status)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass  # the client gave up (its time-out)

    def log_message(self, *args):
        pass


def make_pki(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "san.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    ec = "ec_paramgen_curve:prime256v1"
    for argv in (
            ["req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "ca.key",
             "-out", "ca.pem", "-days", "2", "-subj", "/CN=tarn soak authority"],
            ["req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "server.key",
             "-out", "server.csr", "-subj", "/CN=127.0.0.1"],
            ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.cnf"]):
        subprocess.run(["openssl", *argv], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def start_sources(port, pki):
    """The HTTPS hosts on 127.0.0.1:port, serving on threads of their own; None when the port
    is taken."""
    make_pki(pki)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key"))
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), SourceHandler)
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            return None
        raise
    server.daemon_threads = True
    # The handshake happens in each connection's own thread, on its first read.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def answered_sources(text):
    """How many sources of a feed report got an answer (any HTTP status)."""
    try:
        return sum(1 for s in json.loads(text).get("sources", []) if s.get("http"))
    except (ValueError, AttributeError):
        return 0


def worker(name, args, env, stop, tally):
    while not stop.is_set():
        start = time.monotonic()
        try:
            done = subprocess.run([args.binary, name], env=env, cwd=env["HOME"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=PASS_LIMIT_S[name])
        except subprocess.TimeoutExpired:
            tally.fail(f"{name}: still running after {PASS_LIMIT_S[name]} s")
            continue
        except OSError as e:
            tally.fail(f"{name}: cannot start: {e}")
            stop.wait(1)
            continue
        took = time.monotonic() - start
        with tally.lock:
            tally.passes[name] += 1
            tally.status[name][done.returncode] = tally.status[name].get(done.returncode, 0) + 1
        # Phase commands end 0 (GREEN) or 1 (RED); a signal or any other status is a crash.
        if done.returncode not in (0, 1):
            tally.fail(f"{name}: exit {done.returncode} after {took:.1f} s: "
                       f"{done.stderr.decode(errors='replace')[-400:]}")
            continue
        try:
            json.loads(done.stdout.decode("utf-8").split("\n}\n", 1)[0] + "\n}\n")
        except (ValueError, UnicodeDecodeError) as e:
            tally.fail(f"{name}: printed result does not parse: {e}")


def check_steal(text, original):
    lines = text.split("\n")
    if not text.endswith("\n"):
        return "does not end with a line feed"
    own = [l for l in lines[:-1] if not l.startswith(STEAL_STAMPS)]
    if own != original:
        return f"own lines changed: {own!r}"
    for key in STEAL_STAMPS:
        if sum(1 for l in lines if l.startswith(key)) > 1:
            return f"more than one {key} line"
    return None


def check_grow(text):
    if not text.startswith("# TARN ALWAYS GROW · ") or not text.endswith("\n"):
        return "not whole"
    lines = text[:-1].split("\n")
    if sum(1 for l in lines if l.startswith("curious_n=")) > 1:
        return "more than one curious pair"
    others = [l for l in lines if not l.startswith("curious_")]
    if any(l.startswith("law=she always grows") for l in others):
        # Written by the chore rotation: its nine lines, whole and in order.
        if len(others) != len(CHORE_GROW_LINES) or not all(
                l.startswith(p) for l, p in zip(others, CHORE_GROW_LINES)):
            return "chore lines lost or changed"
    elif len(others) < 3:
        # Written afresh by curious: heading, law and phase lines, then an empty line.
        return "curious's fresh lines lost"
    return None


def check_once(bus, releases, steal_lines, tally, seen):
    try:
        names = os.listdir(bus)
    except OSError as e:
        tally.fail(f"bus folder unreadable: {e}")
        return
    paths = [(os.path.join(bus, n), n) for n in names]
    try:
        paths += [(os.path.join(releases, n), "releases/" + n) for n in os.listdir(releases)]
    except OSError:
        pass
    for path, name in paths:
        kind = None
        if LAST_NAME.match(name) or (name.startswith("releases/") and name.endswith(".json")):
            kind = "json"
        elif (m := NOW_NAME.match(name)) and m.group(1) in OUR_NOW:
            kind = "now"
        elif name in ("TARN_GROW_CURSOR", "TARN_DEV_COMMUNITY_STEAL.txt", "TARN_ALWAYS_GROW.txt"):
            kind = name
        if kind is None:
            continue
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            continue
        except OSError as e:
            tally.fail(f"{name}: unreadable: {e}")
            continue
        with tally.lock:
            tally.files_read += 1
        seen.add(name)
        problem = None
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            problem = "not UTF-8"
            text = ""
        if problem:
            pass
        elif kind == "json":
            try:
                json.loads(text)
                if not text.endswith("\n"):
                    problem = "does not end with a line feed"
            except ValueError as e:
                problem = f"does not parse ({e})"
            if not problem and name == "TARN_FEED_LAST.json":
                with tally.lock:
                    tally.feed_answered = max(tally.feed_answered, answered_sources(text))
        elif kind == "now":
            if not text.startswith("# TARN ") or not text.endswith("\n"):
                problem = "not whole"
        elif kind == "TARN_GROW_CURSOR":
            if not CURSOR.match(data):
                problem = "not one number and a line feed"
        elif kind == "TARN_DEV_COMMUNITY_STEAL.txt":
            problem = check_steal(text, steal_lines)
        else:
            problem = check_grow(text)
        if problem:
            tally.fail(f"{name}: {problem}: {data[:200]!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--project", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--serve", type=int, metavar="PORT")
    parser.add_argument("--pki", metavar="DIR")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.project = os.path.abspath(args.project)
    seconds = float(os.environ.get("SOAK_SECONDS", "60"))
    server = None
    if args.serve:
        server = start_sources(args.serve, os.path.abspath(args.pki))
        if server is None:
            print(f"soak: port {args.serve} is taken; the real-answer soak is skipped")
            return 77

    with tempfile.TemporaryDirectory(prefix="tarn-soak-") as home:
        subprocess.run(["bash", os.path.join(args.source, "scripts/demo_house.sh"), home,
                        args.project], check=True, stdout=subprocess.DEVNULL)
        bus = os.path.join(home, "fleet/bus/mara")
        releases = os.path.join(args.project, "releases")
        with open(os.path.join(bus, "TARN_DEV_COMMUNITY_STEAL.txt"), encoding="utf-8") as f:
            steal_lines = f.read().rstrip("\n").split("\n")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TARN_", "MARA_", "LEAVE_KID_"))}
        env["HOME"] = home

        tally = Tally()
        stop = threading.Event()
        threads = [threading.Thread(target=worker, args=(w, args, env, stop, tally))
                   for w in WORKERS]
        for t in threads:
            t.start()
        seen = set()
        rounds = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            check_once(bus, releases, steal_lines, tally, seen)
            rounds += 1
        stop.set()
        # Passes already started finish (each within its own limit) and are checked too.
        while any(t.is_alive() for t in threads):
            check_once(bus, releases, steal_lines, tally, seen)
            rounds += 1
        for t in threads:
            t.join()
        check_once(bus, releases, steal_lines, tally, seen)

        for name in WORKERS:
            if tally.passes[name] == 0:
                tally.fail(f"{name}: no pass ended")
        for name in ("TARN_TICK_LAST.json", "TARN_CHORE_LAST.json", "TARN_COMPRESS_LAST.json",
                     "TARN_FEED_LAST.json", "TARN_GROW_CURSOR", "TARN_ALWAYS_GROW.txt"):
            if name not in seen:
                tally.fail(f"{name}: never written")
        if server is not None:
            server.shutdown()
            if tally.feed_answered == 0:
                tally.fail("feed: no source was ever answered by the local hosts")

        summary = {
            "seconds": seconds,
            "passes": tally.passes,
            "exit_status": {w: {str(k): v for k, v in s.items()} for w, s in tally.status.items()},
            "check_rounds": rounds,
            "files_read": tally.files_read,
            "feed_answered_most": tally.feed_answered,
            "failures": len(tally.failures),
        }
        print("soak " + json.dumps(summary, sort_keys=True))
        for f in tally.failures:
            print("FAIL " + f)
        return 1 if tally.failures else 0


if __name__ == "__main__":
    sys.exit(main())
