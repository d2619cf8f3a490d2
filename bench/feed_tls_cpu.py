#!/usr/bin/env python3
"""CPU time of one feed pass against `curl -Z` fetching the same 14 HTTPS URLs, side by side.

Usage: bench/feed_tls_cpu.py [--build build] [--rounds 10] [--limit 0.25] [--binary path]

The pass is the soak build (`gototarn_soak feed`): every host of it names 127.0.0.1 at the
soak port, and it trusts the authority file the build names (BUILD/soak-pki/ca.pem). This
script makes that authority and a server certificate, writes the authority file as the
system's CA bundle with the local authority added to it (so every TLS client here has as many
certificates to parse as against real hosts), and serves every path over HTTPS at once with a
small answer. Each round runs the feed pass and `curl -Z --cacert` that same file for the 14
URLs the pass fetched, alternating which goes first, and takes each one's CPU time (user +
system, its children included: the pass's two `date` children count). The verdict is the
median of the per-round ratios; the exit status is 0 when it is at most the limit, 1 above it,
2 when the bench cannot run. Do not run it beside the real-answer soak: both use the port and
the authority file.
"""
import argparse
import http.server
import json
import os
import re
import resource
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
SOURCES = 14


class Answer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = b'{"ok": true, "status": "green", "phase": 22}'
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass

    def log_message(self, *args):
        pass


def make_pki(folder):
    """The local authority and a server certificate for 127.0.0.1; the trusted file is the
    system's bundle with the authority appended."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "san.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    ec = "ec_paramgen_curve:prime256v1"
    for argv in (
            ["req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "ca.key",
             "-out", "local-ca.pem", "-days", "2", "-subj", "/CN=tarn bench authority"],
            ["req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "server.key",
             "-out", "server.csr", "-subj", "/CN=127.0.0.1"],
            ["x509", "-req", "-in", "server.csr", "-CA", "local-ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.cnf"]):
        subprocess.run(["openssl", *argv], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    with open(SYSTEM_BUNDLE) as f:
        bundle = f.read()
    with open(os.path.join(folder, "local-ca.pem")) as f:
        local = f.read()
    with open(os.path.join(folder, "ca.pem"), "w") as f:
        f.write(bundle + local)
    return bundle.count("BEGIN CERTIFICATE") + 1


def serve(port, pki):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Answer)
    server.daemon_threads = True
    server.request_queue_size = 64
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def cpu_of(argv, env):
    """(user + system seconds of the command and its children, completed process)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(argv, env=env, cwd=env["HOME"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, done


def feed_urls(home):
    """The URLs of the last feed pass and how many of them answered 200."""
    path = os.path.join(home, "fleet", "bus", "mara", "TARN_FEED_LAST.json")
    with open(path) as f:
        sources = json.load(f)["sources"]
    return [s["url"] for s in sources], sum(1 for s in sources if s.get("http") == 200)


def soak_port(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        match = re.search(r"^TARN_SOAK_PORT:\w+=(\d+)$", f.read(), re.M)
    return int(match.group(1)) if match else 47443


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--limit", type=float, default=0.25)
    # Another soak build of the same build folder (an older one, say), in place of its own.
    parser.add_argument("--binary")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary or os.path.join(args.build, "gototarn_soak"))
    if not os.access(binary, os.X_OK):
        print(f"feed_tls_cpu: no executable at {binary} (build the tests first)", file=sys.stderr)
        return 2
    port = soak_port(args.build)
    pki = os.path.abspath(os.path.join(args.build, "soak-pki"))
    certificates = make_pki(pki)
    ca_file = os.path.join(pki, "ca.pem")
    try:
        server = serve(port, pki)
    except OSError as e:
        print(f"feed_tls_cpu: cannot serve on port {port}: {e}", file=sys.stderr)
        return 2
    home = tempfile.mkdtemp(prefix="tarn-feed-tls-cpu-")
    # Every source must answer for the two clients to do the same work, also when a busy
    # machine stretches the handshakes (an older build, parsing the bundle 14 times, can miss
    # the 3 s default then); the time-out changes nothing else.
    env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "TARN_FEED_TIMEOUT": "20"}
    feed = [binary, "feed"]

    # A first pass (not counted) names the URLs for curl and shows that every source answers.
    _, done = cpu_of(feed, env)
    urls, answered = feed_urls(home)
    if len(urls) != SOURCES or answered != SOURCES:
        print(f"feed_tls_cpu: the pass fetched {len(urls)} sources, {answered} answered 200: "
              f"{done.stderr.decode(errors='replace')[-300:]}", file=sys.stderr)
        return 2
    curl = ["curl", "-Z", "--parallel-max", str(SOURCES), "--no-progress-meter", "-f", "--cacert",
            ca_file]
    for url in urls:
        curl += [url, "-o", "/dev/null"]
    subprocess.run(curl, check=True, stdout=subprocess.DEVNULL)  # warm, and checked

    print(f"trusted file {ca_file}: {certificates} certificates, "
          f"{os.path.getsize(ca_file)} bytes; {len(urls)} URLs on 127.0.0.1:{port}")
    print(f"curl: {subprocess.run(['curl', '-V'], capture_output=True, text=True).stdout.splitlines()[0]}")
    feed_cpu, curl_cpu, ratios = [], [], []
    for round_no in range(1, args.rounds + 1):
        order = [("feed", feed), ("curl", curl)]
        if round_no % 2 == 0:
            order.reverse()
        took = {}
        for name, argv in order:
            cpu, done = cpu_of(argv, env)
            if name == "curl" and done.returncode != 0:
                print(f"feed_tls_cpu: curl failed: {done.stderr.decode(errors='replace')}",
                      file=sys.stderr)
                return 2
            took[name] = cpu
        if feed_urls(home)[1] != SOURCES:
            print("feed_tls_cpu: a source of the pass did not answer 200", file=sys.stderr)
            return 2
        feed_cpu.append(took["feed"])
        curl_cpu.append(took["curl"])
        ratios.append(took["feed"] / took["curl"])
        print(f"round {round_no}: feed pass {took['feed'] * 1000:.0f} ms CPU · "
              f"curl -Z {took['curl'] * 1000:.0f} ms CPU · ratio {ratios[-1]:.3f}")
    server.shutdown()
    ratio = statistics.median(ratios)
    print(f"median CPU: feed pass {statistics.median(feed_cpu) * 1000:.0f} ms · "
          f"curl -Z {statistics.median(curl_cpu) * 1000:.0f} ms · "
          f"median ratio of {len(ratios)} rounds {ratio:.3f} (limit {args.limit})")
    return 0 if ratio <= args.limit else 1


if __name__ == "__main__":
    sys.exit(main())
