#!/usr/bin/env python3
"""Whole jobs through the printer application against CUPS's own chain.

Times each job from its submission to the last byte at the device, for

  app    veltra-printer-app: a server this script starts on a loopback port,
         its state, spool and local socket in a private temporary directory,
         one printer `label` (veltra_203dpi) on a file: device (a directory:
         a new file per job); the job is sent as an IPP Print-Job over http
         (written here, no client program started), and it ends when the
         job's file is closed (inotify IN_CLOSE_WRITE), confirmed with
         Get-Job-Attributes
  chain  cupsfilter with build/ppd/veltra.ppd and this build's
         rastertoveltra in a private ServerBin (as tools/print-sample.sh runs
         it): PDF -> pdftopdf -> gstoraster -> rastertoveltra,
         PNG -> imagetoraster -> rastertoveltra, into a file; it ends when
         cupsfilter has exited
  filter rastertoveltra alone on a PWG raster document (the chain for a
         document that is already raster)

on documents it makes itself in its temporary directory:

  label-1    samples/shipping-label.pdf (one 4x6 in label)
  label-50   fifty copies of it in one PDF (Ghostscript's pdfwrite)
  receipt    a 72 mm x 1 m receipt (Ghostscript's pdfwrite from the
             PostScript of bench/renderers.py), printed on a 72 x 1000 mm
             custom medium by both
  png        the label as a 24-bit PNG at 203 dpi (Ghostscript's png16m)
  pwg        the label as one-bit black PWG raster at 203 dpi (pwgraster)

and also the first byte at the device of label-1 (the device file's first
write, inotify IN_MODIFY, for both), 20 label-1 jobs at once to the one
printer against 20 cupsfilter chains at once (jobs per second), the
server's peak memory (VmHWM at the end of the run) and the largest peak of
its renderer children (VmHWM sampled from /proc every few milliseconds
while jobs run), with `mutool draw` of the receipt under /usr/bin/time -v
beside it.

Every case runs once per round, in an order shuffled anew each round; the
server and every chain are pinned to the same cores (--cpu), this script to
another (--client-cpu). Each figure is reported as the ratio of medians to
the chain's, next to its target.

  bench/app_jobs.py                         # 9 rounds, server and chains on cores 2,3
  bench/app_jobs.py --rounds 7 --cpu 4,5 --client-cpu 6 --json results.json
"""

import argparse
import ctypes
import hashlib
import http.client
import json
import os
import random
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import renderers  # noqa: E402  (the receipt's PostScript)

RECEIPT_SIZE_APP = (7200, 100000)  # media-col's media-size, hundredths of mm
RECEIPT_MEDIA_CUPS = "Custom.72x1000mm"
JOB_TIMEOUT = 60.0  # seconds any one job may take before the run fails
CONCURRENT = 20

# ---- inotify -----------------------------------------------------------------

IN_MODIFY = 0x002
IN_CLOSE_WRITE = 0x008
IN_CREATE = 0x100
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


class Watch:
    """Writes and closes of files in one directory, each with its time."""

    def __init__(self, directory):
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if _libc.inotify_add_watch(self.fd, directory.encode(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def events(self, timeout):
        """[(time, mask, name)] of what arrives within `timeout` seconds (at least one, or none)."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        now = time.perf_counter()
        found = []
        if not ready:
            return found
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                found.append((now, mask, name))
                at += 16 + length
        return found

    def close(self):
        os.close(self.fd)


# ---- IPP over http -----------------------------------------------------------


def _attr(tag, name, value):
    v = value if isinstance(value, bytes) else value.encode()
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(v)) + v


def media_col(width, length):
    """A media-col of a custom media-size (PAPPL refuses custom_ names in the media keyword)."""
    def member(name):
        return _attr(0x4A, "", name)

    def integer(value):
        return _attr(0x21, "", struct.pack(">i", value))

    return (_attr(0x34, "media-col", b"") + member("media-size") + _attr(0x34, "", b"")
            + member("x-dimension") + integer(width) + member("y-dimension") + integer(length)
            + _attr(0x37, "", b"") + _attr(0x37, "", b""))


def ipp_request(operation, request_id, attributes, job_attributes=b""):
    body = struct.pack(">BBHI", 2, 0, operation, request_id) + b"\x01" + attributes
    if job_attributes:
        body += b"\x02" + job_attributes
    return body + b"\x03"


def ipp_parse(data):
    """(status, {name: [values]}) of a response; integers and enums as int, the rest as bytes."""
    status = struct.unpack_from(">H", data, 2)[0]
    at = 8
    found = {}
    name = None
    while at < len(data):
        tag = data[at]
        at += 1
        if tag == 0x03:
            break
        if tag < 0x10:
            continue
        nlen = struct.unpack_from(">H", data, at)[0]
        at += 2
        if nlen:
            name = data[at:at + nlen].decode(errors="replace")
        at += nlen
        vlen = struct.unpack_from(">H", data, at)[0]
        at += 2
        value = data[at:at + vlen]
        at += vlen
        if tag in (0x21, 0x23) and vlen == 4:
            value = struct.unpack(">i", value)[0]
        found.setdefault(name, []).append(value)
    return status, found


class Ipp:
    def __init__(self, port, printer):
        self.port = port
        self.uri = f"ipp://localhost:{port}/ipp/print/{printer}"
        self.path = f"/ipp/print/{printer}"
        self.request_id = 0
        self.lock = threading.Lock()

    def post(self, body, connection=None):
        own = connection is None
        connection = connection or http.client.HTTPConnection("localhost", self.port, timeout=JOB_TIMEOUT)
        try:
            connection.request("POST", self.path, body=body, headers={"Content-Type": "application/ipp"})
            response = connection.getresponse()
            data = response.read()
            if response.status != 200:
                raise RuntimeError(f"http {response.status} from the server")
            return ipp_parse(data)
        finally:
            if own:
                connection.close()

    def _next_id(self):
        with self.lock:
            self.request_id += 1
            return self.request_id

    def _operation(self):
        return (_attr(0x47, "attributes-charset", "utf-8") + _attr(0x48, "attributes-natural-language", "en")
                + _attr(0x45, "printer-uri", self.uri) + _attr(0x42, "requesting-user-name", "bench"))

    def print_job(self, document, mime, name, media=None):
        attributes = (self._operation() + _attr(0x42, "job-name", name) + _attr(0x49, "document-format", mime))
        job = media_col(*media) if media else b""
        status, found = self.post(ipp_request(0x0002, self._next_id(), attributes, job) + document)
        if status != 0 or "job-id" not in found:
            raise RuntimeError(f"Print-Job refused: status 0x{status:04x} {found.get('status-message')}")
        return found["job-id"][0]

    def job_state(self, job_id, connection=None):
        attributes = (self._operation() + _attr(0x21, "job-id", struct.pack(">i", job_id))
                      + _attr(0x44, "requested-attributes", "job-state")
                      + _attr(0x44, "", "job-state-message"))
        status, found = self.post(ipp_request(0x0009, self._next_id(), attributes), connection)
        return found.get("job-state", [0])[0], found.get("job-state-message", [b""])[0]


# ---- the server --------------------------------------------------------------


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    def __init__(self, app, state, cpu):
        self.app = app
        self.state = state
        self.env = {k: v for k, v in os.environ.items() if k not in ("SNAP_COMMON", "TMPDIR", "HOME")}
        self.env.update(HOME=state, TMPDIR=state, SNAP_COMMON=state)
        self.port = free_port()
        self.out = open(os.path.join(state, "server.out"), "wb")
        self.process = subprocess.Popen(
            ["taskset", "-c", cpu, app, "server", "-o", f"server-port={self.port}",
             "-o", "log-file=" + os.path.join(state, "server.log"), "-o", "log-level=" + os.environ.get("APP_LOG_LEVEL", "info")],
            stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT, env=self.env)
        end = time.monotonic() + 30
        while time.monotonic() < end:
            if self.process.poll() is not None:
                self.out.close()
                raise RuntimeError("the server ended at its start: " + open(self.out.name).read()[-2000:])
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("the server does not answer on its port")

    def command(self, *arguments):
        r = subprocess.run([self.app, *arguments], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError(f"veltra-printer-app {' '.join(arguments)}: {r.stderr.strip()}")
        return r.stdout

    def peak_kib(self, pid=None):
        try:
            with open(f"/proc/{pid or self.process.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            return None
        return None

    def children(self):
        """Every process below the server (the renderers and their helpers)."""
        found, todo = [], [self.process.pid]
        while todo:
            pid = todo.pop()
            try:
                for task in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{task}/children") as f:
                        kids = [int(k) for k in f.read().split()]
                    found += kids
                    todo += kids
            except OSError:
                pass
        return found

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.out.close()


class ChildSampler(threading.Thread):
    """The largest VmHWM of any program the server starts (after its exec), sampled every 3 ms."""

    def __init__(self, server):
        super().__init__(daemon=True)
        self.server = server
        self.peak = (0, "")
        self.stopped = threading.Event()

    def run(self):
        own = open(f"/proc/{self.server.process.pid}/comm").read().strip()
        while not self.stopped.wait(0.003):
            for pid in self.server.children():
                try:
                    name = open(f"/proc/{pid}/comm").read().strip()
                except OSError:
                    continue
                # A child not yet past its exec still counts the server's pages as its own.
                if name == own:
                    continue
                kib = self.server.peak_kib(pid)
                if kib and kib > self.peak[0]:
                    self.peak = (kib, name)


# ---- documents ---------------------------------------------------------------


def make_documents(work):
    label = os.path.join(ROOT, "samples", "shipping-label.pdf")
    docs = {"label-1": label}
    docs["label-50"] = os.path.join(work, "label-50.pdf")
    # Ghostscript's pdfwrite, not pdfunite: MuPDF finds pdfunite's cross-reference table broken.
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                    "-sOutputFile=" + docs["label-50"]] + [label] * 50, check=True)
    docs["receipt"] = os.path.join(work, "receipt.pdf")
    renderers.pdfwrite(renderers.PS_PROLOGUE + renderers.receipt_ps(), docs["receipt"], work)
    docs["png"] = os.path.join(work, "label.png")
    gs = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r203", "-dPDFFitPage", "-g812x1218"]
    subprocess.run(gs + ["-sDEVICE=png16m", "-sOutputFile=" + docs["png"], label], check=True)
    docs["pwg"] = os.path.join(work, "label.pwg")
    # One-bit black (CUPS_CSPACE_K), what the filter takes and the application too.
    subprocess.run(gs + ["-sDEVICE=pwgraster", "-dcupsColorSpace=3", "-dcupsBitsPerColor=1",
                         "-sOutputFile=" + docs["pwg"], label], check=True, stderr=subprocess.DEVNULL)
    return docs


MIME = {"label-1": "application/pdf", "label-50": "application/pdf", "receipt": "application/pdf",
        "png": "image/png", "pwg": "image/pwg-raster"}


def private_serverbin(work, filter_path):
    """A ServerBin with the system's filters and this build's rastertoveltra; its cups-files.conf."""
    serverbin = os.path.join(work, "serverbin")
    os.makedirs(os.path.join(serverbin, "filter"))
    for name in os.listdir("/usr/lib/cups/filter"):
        os.symlink(os.path.join("/usr/lib/cups/filter", name), os.path.join(serverbin, "filter", name))
    shutil.copy(filter_path, os.path.join(serverbin, "filter", "rastertoveltra"))
    os.symlink("/usr/lib/cups/daemon", os.path.join(serverbin, "daemon"))
    conf = os.path.join(serverbin, "cups-files.conf")
    with open(conf, "w") as f:
        f.write(f"ServerBin {serverbin}\n")
    return conf


# ---- one job each way --------------------------------------------------------


class Bench:
    def __init__(self, args, work, server, docs, conf):
        self.args = args
        self.server = server
        self.docs = docs
        self.conf = conf
        self.ipp = Ipp(server.port, "label")
        self.device = os.path.join(work, "device")
        self.chain_out = os.path.join(work, "chain")
        os.makedirs(self.chain_out, exist_ok=True)
        self.watch = Watch(self.device)
        self.chain_watch = Watch(self.chain_out)
        self.poll = http.client.HTTPConnection("localhost", server.port, timeout=JOB_TIMEOUT)
        self.serial = 0
        self.bytes = {}

    def _drain(self, watch):
        for _ in range(1000):
            if not watch.events(0):
                break

    def _keep(self, side, doc, paths):
        """The size and SHA-256 of what reached the device."""
        digest, size = hashlib.sha256(), 0
        for path in paths:
            data = open(path, "rb").read()
            digest.update(data)
            size += len(data)
        self.bytes[(side, doc)] = (size, digest.hexdigest())

    def _clear(self, directory):
        for name in os.listdir(directory):
            os.unlink(os.path.join(directory, name))

    def app_job(self, doc, first_byte=False):
        """Seconds from the Print-Job to the device file's close (or its first write)."""
        self._drain(self.watch)
        data = open(self.docs[doc], "rb").read()
        media = RECEIPT_SIZE_APP if doc == "receipt" else None
        self.serial += 1
        started = time.perf_counter()
        job_id = self.ipp.print_job(data, MIME[doc], f"bench-{self.serial}", media)
        end = started + JOB_TIMEOUT
        result = None
        while time.perf_counter() < end:
            for at, mask, name in self.watch.events(0.5):
                if first_byte and mask & IN_MODIFY:
                    result = at - started
                    break
                if mask & IN_CLOSE_WRITE:
                    state, message = self.ipp.job_state(job_id, self.poll)
                    if state == 9:
                        result = at - started
                        break
                    if state in (7, 8):
                        raise RuntimeError(f"app job {doc} ended in state {state}: {message}")
            if result is not None:
                break
        if result is None:
            raise RuntimeError(f"app job {doc} did not end within {JOB_TIMEOUT} s")
        # Let the job finish before the next one starts (a first-byte job goes on printing).
        while time.perf_counter() < end:
            state, message = self.ipp.job_state(job_id, self.poll)
            if state == 9:
                break
            if state in (7, 8):
                raise RuntimeError(f"app job {doc} ended in state {state}: {message}")
            time.sleep(0.01)
        if not first_byte:
            self._keep("app", doc, [os.path.join(self.device, n) for n in sorted(os.listdir(self.device))])
        self._clear(self.device)
        return result

    def chain_command(self, doc):
        if doc == "pwg":
            return ["taskset", "-c", self.args.cpu, self.args.filter, "1", "bench", "t", "1", ""]
        options = ["-o", "media=" + RECEIPT_MEDIA_CUPS] if doc == "receipt" else []
        return ["taskset", "-c", self.args.cpu, "/usr/sbin/cupsfilter", "-c", self.conf, "-p", self.args.ppd,
                "-m", "printer/veltra", "-e", *options, self.docs[doc]]

    def chain_env(self):
        env = dict(os.environ)
        env["PPD"] = self.args.ppd
        return env

    def chain_job(self, doc, first_byte=False, keep=True):
        self._drain(self.chain_watch)
        out_path = os.path.join(self.chain_out, f"{doc}.prn")
        stdin = open(self.docs[doc], "rb") if doc == "pwg" else subprocess.DEVNULL
        with open(out_path, "wb") as out:
            started = time.perf_counter()
            child = subprocess.Popen(self.chain_command(doc), stdin=stdin, stdout=out, stderr=subprocess.DEVNULL,
                                     env=self.chain_env())
            result = None
            if first_byte:
                end = started + JOB_TIMEOUT
                while result is None and time.perf_counter() < end:
                    for at, mask, name in self.chain_watch.events(0.5):
                        if mask & IN_MODIFY:
                            result = at - started
                            break
            code = child.wait(JOB_TIMEOUT)
            if result is None:
                result = time.perf_counter() - started
        if stdin is not subprocess.DEVNULL:
            stdin.close()
        if code != 0:
            raise RuntimeError(f"chain for {doc} failed ({code})")
        if not first_byte:
            self._keep("chain", doc, [out_path])
        os.unlink(out_path)
        return result

    def app_many(self, doc="label-1"):
        """Seconds for CONCURRENT jobs sent at once to the one printer."""
        self._drain(self.watch)
        data = open(self.docs[doc], "rb").read()
        ids, errors = [], []

        def send(n):
            try:
                ids.append(self.ipp.print_job(data, MIME[doc], f"many-{self.serial}-{n}"))
            except Exception as e:  # noqa: BLE001  (reported below)
                errors.append(e)

        self.serial += 1
        started = time.perf_counter()
        threads = [threading.Thread(target=send, args=(n,)) for n in range(CONCURRENT)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(JOB_TIMEOUT)
        if errors:
            raise errors[0]
        closed = set()
        last = None
        end = started + 4 * JOB_TIMEOUT
        while len(closed) < CONCURRENT and time.perf_counter() < end:
            for at, mask, name in self.watch.events(0.5):
                if mask & IN_CLOSE_WRITE:
                    closed.add(name)
                    last = at
        while time.perf_counter() < end:
            states = [self.ipp.job_state(i, self.poll)[0] for i in ids]
            if all(s >= 7 for s in states):
                break
            time.sleep(0.01)
        if len(closed) < CONCURRENT or any(s != 9 for s in states):
            raise RuntimeError(f"{CONCURRENT} jobs at once: {len(closed)} files, states {states}")
        self._clear(self.device)
        return last - started

    def chain_many(self, doc="label-1"):
        started = time.perf_counter()
        children = []
        for n in range(CONCURRENT):
            out = open(os.path.join(self.chain_out, f"many-{n}.prn"), "wb")
            children.append((subprocess.Popen(self.chain_command(doc), stdin=subprocess.DEVNULL, stdout=out,
                                              stderr=subprocess.DEVNULL, env=self.chain_env()), out))
        codes = []
        for child, out in children:
            codes.append(child.wait(4 * JOB_TIMEOUT))
            out.close()
        elapsed = time.perf_counter() - started
        if any(codes):
            raise RuntimeError(f"{CONCURRENT} chains at once: exit codes {codes}")
        self._clear(self.chain_out)
        return elapsed


# ---- the run -----------------------------------------------------------------

DOCS = ["label-1", "label-50", "receipt", "png", "pwg"]
CASES = ([(side, doc) for doc in DOCS for side in ("app", "chain")]
         + [("app", "first-byte"), ("chain", "first-byte"), ("app", "many"), ("chain", "many")])
TARGETS = {"label-1": 0.35, "label-50": 0.40, "receipt": 0.45, "png": 0.40, "pwg": 1.15}
TITLES = {"label-1": "one-label PDF", "label-50": "50-label PDF", "receipt": "1 m receipt PDF",
          "png": "PNG label", "pwg": "PWG raster label (against the filter alone)"}


def run_case(bench, side, what):
    if what == "first-byte":
        return bench.app_job("label-1", True) if side == "app" else bench.chain_job("label-1", True)
    if what == "many":
        return bench.app_many() if side == "app" else bench.chain_many()
    return bench.app_job(what) if side == "app" else bench.chain_job(what)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=9, help="interleaved rounds (default 9, at least 7)")
    parser.add_argument("--cpu", default="2,3", help="the cores of the server and of every chain (taskset)")
    parser.add_argument("--client-cpu", default="4", help="the core of this script")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build tree (default build/)")
    parser.add_argument("--json", help="write every timing here")
    args = parser.parse_args()
    if args.rounds < 1:
        sys.exit("--rounds must be at least 1")
    args.app = os.path.join(args.build, "printer_app", "veltra-printer-app")
    args.filter = os.path.join(args.build, "filter", "rastertoveltra")
    args.ppd = os.path.join(args.build, "ppd", "veltra.ppd")
    for path in [args.app, args.filter, args.ppd, "/usr/sbin/cupsfilter", "/usr/bin/gs",
                 "/usr/bin/taskset", "/usr/bin/time"]:
        if not os.path.exists(path):
            sys.exit(f"{path} is missing (build with cmake, or apt-get install cups-filters ghostscript "
                     "time util-linux)")
    os.sched_setaffinity(0, {int(c) for c in args.client_cpu.split(",")})
    # SIGTERM and SIGHUP end the run through the same clean-up as an error.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda signum, frame: sys.exit(128 + signum))

    work = tempfile.mkdtemp(prefix="veltra-app-jobs-")
    server = None
    sampler = None
    try:
        state = os.path.join(work, "state")
        os.makedirs(state)
        os.makedirs(os.path.join(work, "device"))
        docs = make_documents(work)
        conf = private_serverbin(work, args.filter)
        server = Server(args.app, state, args.cpu)
        server.command("add", "-d", "label", "-m", "veltra_203dpi", "-v", "file://" + os.path.join(work, "device"))
        bench = Bench(args, work, server, docs, conf)
        sampler = ChildSampler(server)
        sampler.start()

        # A warm-up of every case (page cache, the server's first job), not counted.
        for side, what in CASES:
            run_case(bench, side, what)

        times = {case: [] for case in CASES}
        order = list(CASES)
        rng = random.Random(1)
        load_before = os.getloadavg()[0]
        began = time.monotonic()
        for _ in range(args.rounds):
            rng.shuffle(order)
            for side, what in order:
                times[(side, what)].append(run_case(bench, side, what))
        minutes = (time.monotonic() - began) / 60
        load_after = os.getloadavg()[0]
        sampler.stopped.set()
        sampler.join(1)
        server_kib = server.peak_kib()
        child_kib, child_name = sampler.peak
        r = subprocess.run(["/usr/bin/time", "-v", "taskset", "-c", args.cpu, "/usr/bin/mutool", "draw", "-q", "-F",
                            "pgm", "-c", "gray", "-A", "8", "-w", "576", "-h", "7992", "-o", "-", docs["receipt"]],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        alone_kib = next((int(line.split(":")[1]) for line in r.stderr.splitlines()
                          if "Maximum resident set size" in line), 0)

        med = {case: statistics.median(v) for case, v in times.items()}
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True).stdout.strip()
        print(f"Run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} at commit {commit}, {args.rounds} "
              f"interleaved rounds, server and chains pinned to CPU {args.cpu}, this script to {args.client_cpu}, "
              f"load average {load_before:.1f} at the start, {load_after:.1f} at the end, {minutes:.1f} minutes.")
        print()
        print("| Job | Application, median | Chain, median | App / chain | Target | |")
        print("|---|---:|---:|---:|---|---|")
        for doc in DOCS:
            ratio = med[("app", doc)] / med[("chain", doc)]
            ok = "ok" if ratio <= TARGETS[doc] else "**miss**"
            print(f"| {TITLES[doc]} | {1000 * med[('app', doc)]:.1f} ms | {1000 * med[('chain', doc)]:.1f} ms "
                  f"| {ratio:.2f}× | ≤ {TARGETS[doc]:.2f}× | {ok} |")
        fa, fc = med[("app", "first-byte")], med[("chain", "first-byte")]
        ok = "ok" if fa <= 0.025 and fa / fc <= 0.3 else "**miss**"
        print(f"| first byte, one-label PDF | {1000 * fa:.1f} ms | {1000 * fc:.1f} ms | {fa / fc:.2f}× "
              f"| ≤ 25 ms and ≤ 0.30× | {ok} |")
        ja, jc = CONCURRENT / med[("app", "many")], CONCURRENT / med[("chain", "many")]
        ok = "ok" if ja / jc >= 2 else "**miss**"
        print(f"| {CONCURRENT} one-label PDF jobs at once | {ja:.1f} jobs/s ({1000 * med[('app', 'many')]:.0f} ms) "
              f"| {jc:.1f} jobs/s ({1000 * med[('chain', 'many')]:.0f} ms) | {ja / jc:.2f}× | ≥ 2× | {ok} |")
        ok = "ok" if server_kib and server_kib <= 32 * 1024 else "**miss**"
        print(f"| server peak memory (VmHWM) | {server_kib / 1024:.1f} MiB | | | ≤ 32 MiB | {ok} |")
        ok = "ok" if child_kib <= 64 * 1024 else "**miss**"
        print(f"| one renderer, peak memory (VmHWM, sampled) | {child_kib / 1024:.1f} MiB ({child_name}) | | "
              f"| ≤ 64 MiB | {ok} |")
        print()
        def same(doc):
            app, chain = bench.bytes.get(("app", doc), (0, "")), bench.bytes.get(("chain", doc), (0, "-"))
            return f"{doc} {app[0]:,} / {chain[0]:,}" + (" (the same bytes)" if app[1] == chain[1] else " (differ)")

        print(f"`mutool draw` of the receipt alone under /usr/bin/time -v: {alone_kib / 1024:.1f} MiB. Device bytes "
              "(application / chain): " + ", ".join(same(doc) for doc in DOCS) + ".")
        print()
        print("Quartiles of the rounds (ms): " + "; ".join(
            f"{side} {what} {1000 * statistics.quantiles(v, n=4)[0]:.1f}–{1000 * statistics.quantiles(v, n=4)[2]:.1f}"
            for (side, what), v in times.items() if len(v) >= 2) + ".")
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"seconds": {f"{s}/{w}": v for (s, w), v in times.items()},
                           "server_vmhwm_kib": server_kib, "renderer_vmhwm_kib": child_kib,
                           "renderer_alone_maxrss_kib": alone_kib}, f, indent=1)
    finally:
        if sampler:
            sampler.stopped.set()
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
