#!/usr/bin/env python3
"""The real tarn-lsp over its pipes: how long after a didChange of a generated 1 MB program
(and of a 50-line one) its publishDiagnostics arrives, and its resident memory with the large
program open.

    bench/lsp_server.py <tarn-lsp binary> [rounds]

The program is made as bench/lsp_bench.cpp makes it. Prints the median and the slowest
round-trip of each program, then VmRSS and VmHWM (peak) of the server after the rounds.
"""
import json
import statistics
import subprocess
import sys
import time


def large_program(target):
    probes, main = [], ["main:\n"]
    size, i = 0, 0
    while size < target:
        n = str(i)
        p = (f"# the door of host {n}\nprobe door_{n}:\n  get \"https://door{n}.example.invalid/health\"\n"
             "  expect status 200\n  expect body contains \"open · Grüße\"\n\n")
        m = f"  run door_{n}\n"
        if i % 4 == 0:
            m += "  on fail reason:\n    print reason\n    exit 3\n"
        if i % 50 == 0:
            m += f"  gate \"hello.tn\"\n  write \"out/w{n}.txt\" \"x\"\n"
        if i % 500 == 0:
            m += f"  run door_{n}x\n  gate \"no_such_{n}.tn\"\n"
        probes.append(p)
        main.append(m)
        size += len(p.encode()) + len(m.encode())
        i += 1
    return "".join(probes) + "".join(main)


def typical_program():
    text = ("# The house doors, checked every morning.\n"
            "probe front:\n  get \"https://front.example.invalid/health\"\n  expect status 200\n"
            "  expect body contains \"open\"\n\n"
            "probe back:\n  get \"https://back.example.invalid/health\"\n  expect status 200\n\n"
            "probe garage:\n  get \"http://garage.example.invalid/\"\n  expect status 204\n\nmain:\n")
    text += "  run front\n  on fail reason:\n    print reason\n    exit 3\n" * 10
    return text + "  run back\n  run garage\n  gate \"hello.tn\"\n  print \"doors ok\"\n"


class Client:
    def __init__(self, binary):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    @staticmethod
    def framed(message):
        body = json.dumps(message, ensure_ascii=False).encode()
        return b"Content-Length: %d\r\n\r\n" % len(body) + body

    def send(self, message):
        self.send_bytes(self.framed(message))

    def send_bytes(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def receive(self):
        length = None
        while True:
            line = self.proc.stdout.readline()
            if line in (b"\r\n", b""):
                break
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        return json.loads(self.proc.stdout.read(length))

    def wait_for(self, method):
        while True:
            message = self.receive()
            if message.get("method") == method:
                return message

    def memory(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return fields["VmRSS"].strip(), fields["VmHWM"].strip()


def round_trips(client, uri, text, rounds):
    client.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                 "params": {"textDocument": {"uri": uri, "languageId": "tarn", "version": 1, "text": text}}})
    client.wait_for("textDocument/publishDiagnostics")
    other = text[:text.rfind("exit 3")] + "E" + text[text.rfind("exit 3") + 1:]
    times = []
    for r in range(rounds):
        changed = other if r % 2 == 0 else text
        message = {"jsonrpc": "2.0", "method": "textDocument/didChange",
                   "params": {"textDocument": {"uri": uri, "version": r + 2},
                              "contentChanges": [{"text": changed}]}}
        data = client.framed(message)  # encoded outside the time taken
        start = time.perf_counter()
        client.send_bytes(data)
        client.wait_for("textDocument/publishDiagnostics")
        times.append((time.perf_counter() - start) * 1000)
    return times


def main():
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    client = Client(binary)
    client.send({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"capabilities": {}}})
    client.receive()
    for name, text in (("typical", typical_program()), ("1 MB", large_program(1 << 20))):
        times = round_trips(client, f"file:///bench/{name.replace(' ', '')}.tn", text, rounds)
        print(f"{name} program ({len(text.encode())} bytes): didChange to diagnostics "
              f"median {statistics.median(times):.2f} ms, slowest {max(times):.2f} ms")
    rss, peak = client.memory()
    print(f"resident memory with both open: VmRSS {rss}, peak VmHWM {peak}")
    client.send({"jsonrpc": "2.0", "id": 1, "method": "shutdown"})
    client.receive()
    client.send({"jsonrpc": "2.0", "method": "exit"})
    sys.exit(client.proc.wait())


if __name__ == "__main__":
    main()
