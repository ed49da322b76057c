#!/usr/bin/python3
"""The first search after a start of the real server, on a folder of real documents.

  real_folder.py folder OUT [MB]
      Fills OUT with about MB (default 60) megabytes of plain text made from the documents already
      on this machine: the Japanese manual pages, then the texts, READMEs and changelogs under
      /usr/share/doc, then the English manual pages (roff markup stripped, gzip undone).
  real_folder.py run TAVU_SERVER FOLDER WORK [ROUNDS]
      Indexes FOLDER once with the document-similarity index of the tavu_server binary, with the
      static embedding engine and the 1024-wide model of testdata/static_jp/make_fixtures.py
      --bench (all kept in WORK: delete WORK/state to index again; the index records the model's
      folder as its version, so a copy of WORK elsewhere is taken for another model's index and
      wiped at its first start). Then ROUNDS (default 3) rounds, each of: a start of the server
      timed to the answer of its first POST /doc-similarity/search, the server's VmRSS when its
      engine is ready, its VmHWM after that answer and its VmRSS once settled, a few warm
      searches; ripgrep over FOLDER for the same queries; another start timed to the first POST
      /doc-similarity/similar-docs the same way; a numpy peer that reads the index's vectors from
      a flat file (numpy.fromfile, exported once from the vector table) and makes one exact scan.
      Prints medians as "<figure>: <value> <unit>". Pin it (taskset) to cores of its own.
Nothing here is run by CI."""
import gzip
import json
import os
import re
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "bench", "analyser"))
from japanese_text import ROFF_ESCAPE  # noqa: E402

DIM = 1024
MAX_FILE = 128 * 1024
DOC_SUFFIXES = ("", ".txt", ".md", ".rst", ".text")
QUERIES = ["ファイル 権限", "configuration file", "設定 オプション", "network interface",
           "プロセス シグナル", "copyright license"]

# ---- The folder ----


def roff_text(data):
    out = []
    for line in data.splitlines():
        if line.startswith((".", "'")):
            continue
        out.append(ROFF_ESCAPE.sub(lambda m: "-" if m.group(1) == "-" else "", line).rstrip())
    return "\n".join(out)


def readable(path):
    raw = open(path, "rb").read()
    if path.endswith(".gz"):
        try:
            raw = gzip.decompress(raw)
        except (OSError, EOFError):
            return None
    if b"\0" in raw or len(raw) > MAX_FILE:
        return None
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return None


def walk(top):
    for base, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def candidates():
    """(source path, text) in the order the folder takes them."""
    man_ja = "/usr/share/man/ja"
    for path in walk(man_ja):
        text = readable(path)
        if text:
            yield path, roff_text(text)
    for path in walk("/usr/share/doc"):
        stem = path[:-3] if path.endswith(".gz") else path
        if os.path.splitext(os.path.basename(stem))[1].lower() not in DOC_SUFFIXES:
            continue
        text = readable(path)
        if text:
            yield path, text
    for path in walk("/usr/share/man"):
        if path.startswith(man_ja + "/") or not re.search(r"/man\d/", path):
            continue
        text = readable(path)
        if text:
            yield path, roff_text(text)


def make_folder(out, megabytes):
    target, total, files = megabytes * 1000 * 1000, 0, 0
    for path, text in candidates():
        if total >= target:
            break
        data = text.encode("utf-8")
        if len(data.strip()) < 200:
            continue
        rel = path.lstrip("/")
        rel = (rel[:-3] if rel.endswith(".gz") else rel) + ".txt"
        dest = os.path.join(out, rel)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(dest, "wb") as f:
            f.write(data)
        total += len(data)
        files += 1
    print("folder files: %d" % files)
    print("folder size: %.1f MB" % (total / 1e6))


# ---- The server ----


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Server:
    def __init__(self, binary, work):
        state = os.path.join(work, "state")
        os.makedirs(state, exist_ok=True)
        self.port = free_port()
        unused = "http://127.0.0.1:%d" % free_port()
        env = dict(os.environ,
                   DOC_SIMILARITY_CONFIG_PATH=os.path.join(state, "config.json"),
                   DOC_SIMILARITY_BOX_CATALOG_PATH=os.path.join(state, "catalog.sqlite"),
                   DOC_SIMILARITY_MODEL_DIR=model_dir(work),
                   DOC_SIMILARITY_DB_PATH=db_path(work),
                   DOC_SIMILARITY_CACHE_PATH=os.path.join(state, "cache.json"),
                   DOC_SIMILARITY_MODEL_META_PATH=os.path.join(state, "model.json"),
                   DOC_SIMILARITY_DIM=str(DIM),
                   NOTEBOOK_DATA_DIR=os.path.join(state, "notebook"),
                   LOCALAPPDATA=os.path.join(state, "appdata"),
                   TAVU_MODEL_HUB_URL=unused, TAVU_BOX_DEFAULT_API_BASE=unused + "/2.0",
                   TAVU_BOX_TOKEN_URL=unused + "/oauth2/token", TAVU_SERVER_LOG="warn")
        self.log = open(os.path.join(work, "server.log"), "ab")
        self.start = time.perf_counter()
        self.proc = subprocess.Popen([binary, str(self.port), "--enable-doc-similarity"], env=env,
                                     stdout=subprocess.PIPE, stderr=self.log)
        self.nonce = None
        for line in self.proc.stdout:
            text = line.decode()
            if text.startswith("DOC_SIMILARITY_NONCE="):
                self.nonce = text.strip().split("=", 1)[1]
                break
        if self.nonce is None:
            sys.exit("the server printed no nonce; see %s/server.log" % work)
        # The rest of its output is read, so that it never waits on a full pipe.
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()

    def request(self, method, path, body=None):
        headers = {"Authorization": "Bearer " + self.nonce}
        data = b"" if method == "POST" else None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                     headers=headers, method=method)
        try:
            with urllib.request.urlopen(req, timeout=600) as r:
                return r.status, json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode(errors="replace")
        except (ConnectionError, urllib.error.URLError):
            return 0, None

    def post(self, path, body):
        status, answer = self.request("POST", path, body)
        if status != 200:
            sys.exit("%s: %s %s" % (path, status, answer))
        return answer

    def wait_engine(self):
        while True:
            status, answer = self.request("GET", "/doc-similarity/status")
            if status == 200 and answer.get("engineReady"):
                return
            if status == 200 and answer.get("engineError"):
                sys.exit("engine: %s" % answer["engineError"])
            if self.proc.poll() is not None:
                sys.exit("the server ended; see server.log")
            time.sleep(0.005)

    def kib(self, key):
        return status_kib(self.proc.pid, key)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def model_dir(work):
    return os.path.join(work, "model-gen", "model")


def db_path(work):
    return os.path.join(work, "state", "index.sqlite")


def index_folder(binary, folder, work):
    if not os.path.exists(os.path.join(model_dir(work), "model.safetensors")):
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "testdata", "static_jp",
                                                         "make_fixtures.py"),
                        os.path.join(work, "model-gen"), "--bench"], check=True)
    server = Server(binary, work)
    server.wait_engine()
    server.post("/doc-similarity/config", {"sources": [{"kind": "local", "path": folder}],
                                           "enabled": False, "intervalMins": 0,
                                           "extensions": ["txt"]})
    start = time.perf_counter()
    job = server.post("/doc-similarity/index/run-now", None)["jobId"]
    while True:
        status, answer = server.request("GET", "/doc-similarity/index/jobs/" + job)
        if status == 200 and answer["state"] != "running":
            break
        time.sleep(1)
    print("index run: %.0f s" % (time.perf_counter() - start))
    print("index run job: %s" % json.dumps(answer, ensure_ascii=False))
    server.stop()
    if answer["state"] != "succeeded":
        sys.exit("the index run failed")


def export_vectors(work, flat):
    """Every vector of the index, row after row, from the vector table's own storage."""
    con = sqlite3.connect("file:%s?mode=ro" % db_path(work), uri=True)
    rows = 0
    with open(flat + ".tmp", "wb") as out:
        for size, validity, vectors in con.execute(
                "SELECT c.size, c.validity, v.vectors FROM chunks_vec_chunks c JOIN "
                "chunks_vec_vector_chunks00 v ON v.rowid = c.rowid ORDER BY c.rowid"):
            bits = np.unpackbits(np.frombuffer(validity, dtype=np.uint8), bitorder="little")
            block = np.frombuffer(vectors, dtype=np.float32).reshape(size, DIM)
            kept = block[bits[:size].astype(bool)]
            out.write(kept.tobytes())
            rows += len(kept)
    con.close()
    os.replace(flat + ".tmp", flat)
    return rows


NUMPY_PEER = """
import sys, time
import numpy as np
start = time.perf_counter()
a = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, int(sys.argv[2]))
q = a[len(a) // 3] + a[len(a) // 2]
q /= np.linalg.norm(q)
top = np.argpartition(-(a @ q), 8)[:8]
print('%.1f' % ((time.perf_counter() - start) * 1000))
"""


def similar_text(folder, n):
    """About 20 lines of a real document of the folder: the n-th with enough of them."""
    seen = 0
    for path in walk(folder):
        lines = [l for l in open(path, encoding="utf-8").read().splitlines() if len(l) > 30]
        if len(lines) >= 40:
            if seen == n:
                return "\n".join(lines[10:30])
            seen += 1
    sys.exit("no document of 40 lines in the folder")


def first_after_start(binary, work, path, first, warm):
    server = Server(binary, work)
    server.wait_engine()
    ready_ms = (time.perf_counter() - server.start) * 1000
    before = server.kib("VmRSS")
    server.post(path, first)
    first_ms = (time.perf_counter() - server.start) * 1000
    peak = server.kib("VmHWM")
    warm_ms = []
    for body in warm:
        t = time.perf_counter()
        server.post(path, body)
        warm_ms.append((time.perf_counter() - t) * 1000)
    # Memory freed by the build goes back to the system within about a second.
    time.sleep(2.5)
    settled = server.kib("VmRSS")
    anon, mapped = server.kib("RssAnon"), server.kib("RssFile")
    server.stop()
    return {"first": first_ms, "ready": ready_ms, "warm": statistics.median(warm_ms),
            "before": before, "peak": peak, "settled": settled, "anon": anon, "file": mapped}


def timed_ms(command):
    t = time.perf_counter()
    subprocess.run(command, check=False, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - t) * 1000


def run(binary, folder, work, rounds):
    folder, work = os.path.abspath(folder), os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    if not os.path.exists(db_path(work)):
        index_folder(binary, folder, work)
    flat = os.path.join(work, "vectors.f32")
    if not os.path.exists(flat):
        export_vectors(work, flat)
    con = sqlite3.connect("file:%s?mode=ro" % db_path(work), uri=True)
    chunks = con.execute("SELECT count(*) FROM chunks").fetchone()[0]
    con.close()
    files = sum(1 for _ in walk(folder))
    size = sum(os.path.getsize(p) for p in walk(folder))
    vectors = os.path.getsize(flat) // (4 * DIM)
    if chunks == 0 or vectors != chunks:
        sys.exit("%d chunks in the index, %d vectors in %s" % (chunks, vectors, flat))
    print("folder: %d files, %.1f MB, %d chunks (%d vectors)" % (files, size / 1e6, chunks,
                                                                vectors))
    searches = [{"query": q, "limit": 10} for q in QUERIES]
    similars = [{"text": similar_text(folder, n), "limit": 10} for n in range(4)]
    rg = [["rg", "-i", "-F", "-l"] + sum((["-e", w] for w in q.split()), []) + [folder]
          for q in QUERIES]
    peer = ["/usr/bin/python3", "-c", NUMPY_PEER, flat, str(DIM)]
    runs = {"search": [], "similar-docs": [], "ripgrep": [], "numpy": []}
    for _ in range(rounds):
        runs["search"].append(first_after_start(binary, work, "/doc-similarity/search",
                                                searches[0], searches[1:]))
        runs["ripgrep"].append(statistics.median(timed_ms(c) for c in rg))
        runs["similar-docs"].append(first_after_start(binary, work, "/doc-similarity/similar-docs",
                                                      similars[0], similars[1:]))
        out = subprocess.run(peer, check=True, capture_output=True, text=True).stdout
        runs["numpy"].append(float(out.split()[-1]))
    numpy_ms = statistics.median(runs["numpy"])
    rg_ms = statistics.median(runs["ripgrep"])
    print("numpy peer (fromfile + one exact scan): %.0f ms (rounds: %s)" % (
        numpy_ms, ", ".join("%.0f" % x for x in runs["numpy"])))
    print("ripgrep over the folder, per query: %.1f ms (rounds: %s)" % (
        rg_ms, ", ".join("%.1f" % x for x in runs["ripgrep"])))
    for kind, peer_name, peer_ms in (("search", "ripgrep", rg_ms),
                                     ("similar-docs", "numpy", numpy_ms)):
        r = runs[kind]

        def med(key):
            return statistics.median(x[key] for x in r)

        print("first %s after a start: %.0f ms (rounds: %s); / numpy peer: %.2f x" % (
            kind, med("first"), ", ".join("%.0f" % x["first"] for x in r), med("first") / numpy_ms))
        print("%s: engine ready %.0f ms after the start" % (kind, med("ready")))
        print("warm %s: %.1f ms; / %s: %.2f x" % (kind, med("warm"), peer_name,
                                                   med("warm") / peer_ms))
        print("%s resident: %.0f MiB before, peak %.0f MiB, settled %.0f MiB; peak / settled "
              "%.2f x; settled growth %.2f KiB per chunk" % (
                  kind, med("before") / 1024, med("peak") / 1024, med("settled") / 1024,
                  med("peak") / med("settled"), (med("settled") - med("before")) / chunks))
        print("%s settled resident: %.0f MiB anonymous, %.0f MiB of mapped files" % (
            kind, med("anon") / 1024, med("file") / 1024))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "folder":
        make_folder(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 60)
    elif len(sys.argv) >= 5 and sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]) if len(sys.argv) > 5 else 3)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
