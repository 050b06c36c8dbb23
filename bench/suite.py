#!/usr/bin/env python3
"""The benchmark suite: whole-process runs of rastertoveltra in every mode,
the libcups floor and the peer label filters on the same raster streams, and
the in-process per-page costs; writes the tables into bench/README.md.

bench/run.sh builds the programs (Release) and calls this script.

These machines are shared and noisy, so nothing here trusts an absolute
time. Every timed run of a program is paired with a run of the floor on the
same stream directly before it, the order of the programs is shuffled in
every round, and a program's ratio is the median of its paired ratios.
"""

import argparse
import datetime
import hashlib
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
README = BENCH_DIR / "README.md"
TABLE_BEGIN = "<!-- suite results: begin (bench/run.sh rewrites this part) -->"
TABLE_END = "<!-- suite results: end -->"

# Modes of rastertoveltra: name, options string (argv[5]), target ratio to the floor.
MODES = [
    ("direct", "", 1.10),
    ("compaction", "DiscardEmpty=1", 1.25),
    ("turn180", "RotateDegrees=180", 1.30),
    ("turn90", "RotateDegrees=90", 1.60),
    ("turn270", "RotateDegrees=270", 1.60),
    ("turn90+compaction", "RotateDegrees=90 DiscardEmpty=1", 1.80),
    ("turn90+rescale", "RotateDegrees=90 UserResize=1", 3.50),
]
TARGETS = {name: target for name, _, target in MODES}

# The page kinds of bench/page_costs.cpp, in the order the table shows them.
PAGE_KINDS = ["label", "label4x", "receipt", "wide"]

# Peak memory may exceed the floor's by this much plus two packed pages.
RSS_ALLOWANCE_BYTES = 4 * 1024 * 1024
RSS_PAGES = 2
# Four times the page area may cost at most this many times as much.
AREA_FACTOR = 4.0
AREA_COST_LIMIT = 4.4

# A program whose single run takes longer than this gets fewer rounds.
SLOW_RUN_SECONDS = 8.0
SLOW_ROUNDS = 3

CUPS_FILTER_DIR = Path("/usr/lib/cups/filter")
CUPS_DRV_DIR = Path("/usr/share/cups/drv")
PTOUCH_DRIVER = Path("/usr/lib/cups/driver/ptouch")
PTOUCH_PPD_URI = "ptouch:0/ppd/ptouch-driver/Brother-QL-570-ptouch-ql.ppd"


@dataclass
class Workload:
    name: str
    pages: int
    width: int
    height: int
    path: Path

    @property
    def page_bytes(self):
        return (self.width + 7) // 8 * self.height

    @property
    def description(self):
        kind = "compressed, version 2" if self.name.endswith("-v2") else "uncompressed, version 3"
        return f"{self.pages} pages of {self.width} x {self.height} dots, {kind}"


@dataclass
class Program:
    key: str          # unique within the workload
    label: str        # as the table shows it
    argv: list
    env: dict
    kind: str         # "floor", "veltra" or "peer"
    mode: str = ""    # rastertoveltra's mode
    stdin: bool = True
    # Filled by the runs:
    exit_status: int = 0
    errors: list = field(default_factory=list)
    output_bytes: int = 0
    output_sha256: str = ""
    peak_rss_kb: int = 0
    check_seconds: float = 0.0
    wall: list = field(default_factory=list)
    cpu: list = field(default_factory=list)
    wall_ratio: list = field(default_factory=list)
    cpu_ratio: list = field(default_factory=list)


def cups_environment(ppd):
    """The environment CUPS gives a filter (the parts a filter reads)."""
    env = {
        "PATH": f"{CUPS_FILTER_DIR}:/usr/bin:/bin",
        "LANG": "C",
        "CHARSET": "utf-8",
        "CONTENT_TYPE": "application/vnd.cups-raster",
        "FINAL_CONTENT_TYPE": "printer/bench",
        "PRINTER": "bench",
        "DEVICE_URI": "file:///dev/null",
        "SOFTWARE": "CUPS/2.4",
    }
    if ppd is not None:
        env["PPD"] = str(ppd)
    return env


def cups_argv(program, options=""):
    """A filter's arguments from CUPS: job-id user title copies options."""
    return [str(program), "1", "bench", "benchmark", "1", options]


# ---------------------------------------------------------------- peers --

def find_label_driver_source():
    """CUPS's label drivers: label.drv where a CUPS package ships it, else the
    sample driver file, which holds the DYMO and Zebra ZPL drivers in CUPS 2.x."""
    for name in ("label.drv", "sample.drv"):
        path = CUPS_DRV_DIR / name
        if path.exists() and "ZEBRA_ZPL" in path.read_text(errors="replace"):
            return path
    return None


def compile_label_ppds(work):
    source = find_label_driver_source()
    if source is None or shutil.which("ppdc") is None:
        return {}, "CUPS's label driver source or ppdc is missing"
    ppd_dir = work / "peer-ppd"
    ppd_dir.mkdir(parents=True, exist_ok=True)
    subprocess.run(["ppdc", "-d", str(ppd_dir), str(source)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ppds = {name: ppd_dir / f"{name}.ppd" for name in ("dymo", "zebra")}
    return {k: v for k, v in ppds.items() if v.exists()}, f"compiled with ppdc from {source}"


def foomatic_options(ppd_text):
    """The job-options argument that foomatic-rip hands rastertoptch for a
    job with the PPD's defaults: the %B settings of every command-line
    option, in the order of their order numbers."""
    text = re.sub(r"&&\n", "", ppd_text)
    settings = []
    for match in re.finditer(r"^\*FoomaticRIPOption (\w+): (\w+) CmdLine B(?: (\d+))?", text, re.M):
        name, kind, order = match.group(1), match.group(2), int(match.group(3) or 100)
        default = re.search(rf"^\*Default{name}: (\S+)", text, re.M)
        if kind == "bool":
            if default and default.group(1) == "True":
                value = re.search(rf'^\*FoomaticRIPOptionSetting {name}: "([^"]*)"', text, re.M)
                if value:
                    settings.append((order, value.group(1)))
            continue
        choice = default.group(1) if default else None
        pattern = rf'^\*FoomaticRIPOptionSetting {name}={re.escape(choice) if choice else r"[^:]+"}: "([^"]*)"'
        value = re.search(pattern, text, re.M)
        if value:
            settings.append((order, value.group(1)))
    return "".join(value for _, value in sorted(settings, key=lambda s: s[0]))


def ptouch_peer(work):
    filter_path = CUPS_FILTER_DIR / "rastertoptch"
    if not (filter_path.exists() and PTOUCH_DRIVER.exists()):
        return None, "printer-driver-ptouch is not installed (tools/install-deps.sh --all)"
    ppd = work / "peer-ppd" / "ptouch-ql570.ppd"
    ppd.parent.mkdir(parents=True, exist_ok=True)
    ppd.write_bytes(subprocess.run([str(PTOUCH_DRIVER), "cat", PTOUCH_PPD_URI], check=True,
                                   stdout=subprocess.PIPE).stdout)
    # CUPS runs foomatic-rip, which runs "gs ... | rastertoptch '%B'".
    argv = [str(filter_path), foomatic_options(ppd.read_text(errors="replace"))]
    return Program("rastertoptch", "rastertoptch (QL-570 PPD)", argv, cups_environment(ppd), "peer"), \
        f"PPD from `{PTOUCH_DRIVER} cat {PTOUCH_PPD_URI}`"


def peer_programs(work, notes):
    peers = []
    label = CUPS_FILTER_DIR / "rastertolabel"
    ppds, note = compile_label_ppds(work)
    notes.append(f"rastertolabel PPDs: {note}")
    if label.exists():
        for name, title in (("dymo", "DYMO"), ("zebra", "Zebra ZPL")):
            if name in ppds:
                peers.append(Program(f"rastertolabel-{name}", f"rastertolabel ({title} PPD)",
                                     cups_argv(label), cups_environment(ppds[name]), "peer"))
    ptouch, note = ptouch_peer(work)
    notes.append(f"rastertoptch: {note}")
    if ptouch is not None:
        peers.append(ptouch)
    return peers


# ------------------------------------------------------------- running --

def generate_workloads(build, work, quick):
    generator = build / "bench" / "veltra-bench-workloads"
    streams = work / ("streams-quick" if quick else "streams")
    streams.mkdir(parents=True, exist_ok=True)
    stamp = streams / "generator.sha256"
    digest = hashlib.sha256(generator.read_bytes()).hexdigest()
    listing = streams / "workloads.tsv"
    if not (stamp.exists() and stamp.read_text() == digest and listing.exists()):
        out = subprocess.run([str(generator), str(streams)] + (["--quick"] if quick else []), check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        listing.write_text(out)
        stamp.write_text(digest)
    workloads = []
    for line in listing.read_text().splitlines():
        name, pages, width, height, path = line.split("\t")
        workloads.append(Workload(name, int(pages), int(width), int(height), Path(path)))
    return workloads


def check_run(program, workload, scratch):
    """One run under /usr/bin/time -v: exit status, messages, peak memory, output."""
    out_path = scratch / "output"
    time_path = scratch / "time.txt"
    with open(workload.path, "rb") as stdin, open(out_path, "wb") as stdout:
        argv = ["/usr/bin/time", "-v", "-o", str(time_path), "--"] + program.argv
        start = time.perf_counter()
        done = subprocess.run(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, env=program.env)
        program.check_seconds = time.perf_counter() - start
    report = time_path.read_text()
    program.peak_rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report).group(1))
    program.exit_status = done.returncode
    program.errors = [line for line in done.stderr.decode(errors="replace").splitlines()
                      if line.startswith("ERROR:")]
    program.output_bytes = out_path.stat().st_size
    sha = hashlib.sha256()
    with open(out_path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            sha.update(chunk)
    program.output_sha256 = sha.hexdigest()
    out_path.unlink()


def timed_run(program, workload):
    """Wall-clock and CPU seconds of one run, output and messages discarded."""
    with open(workload.path, "rb") as stdin:
        start = time.perf_counter()
        child = subprocess.Popen(program.argv, stdin=stdin,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=program.env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime


def run_workload(workload, programs, rounds, seed, log):
    floor = programs[0]
    scratch = workload.path.parent / "scratch"
    scratch.mkdir(exist_ok=True)
    for program in programs:  # also warms the page cache
        check_run(program, workload, scratch)
        log(f"  checked {program.label} {program.mode}: {program.check_seconds:.2f} s, exit {program.exit_status}")
    order = programs[1:]
    for round_index in range(rounds):
        random.Random(seed * 1000 + round_index).shuffle(order)
        for program in order:
            if program.check_seconds > SLOW_RUN_SECONDS and round_index >= SLOW_ROUNDS:
                continue
            floor_wall, floor_cpu = timed_run(floor, workload)
            wall, cpu = timed_run(program, workload)
            floor.wall.append(floor_wall)
            floor.cpu.append(floor_cpu)
            program.wall.append(wall)
            program.cpu.append(cpu)
            program.wall_ratio.append(wall / floor_wall)
            program.cpu_ratio.append(cpu / floor_cpu if floor_cpu > 0 else float("nan"))
        log(f"  round {round_index + 1}/{rounds} done")
    floor.wall_ratio = [1.0]
    floor.cpu_ratio = [1.0]


def run_page_costs(build, repetitions, log):
    """The in-process per-page costs (Google Benchmark), medians by name."""
    binary = build / "bench" / "veltra-bench-pages"
    out = subprocess.run([str(binary), "--benchmark_format=json",
                          f"--benchmark_repetitions={repetitions}",
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    medians = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"].removesuffix("/real_time")] = entry
    log(f"  {len(medians)} page-cost benchmarks")
    return medians


# ------------------------------------------------------------- reports --

def median(values):
    return statistics.median(values) if values else float("nan")


def mib(kb):
    return kb / 1024.0


def verdict(ok):
    return "ok" if ok else "**miss**"


def workload_table(workload, programs):
    floor = programs[0]
    rss_limit_kb = floor.peak_rss_kb + (RSS_ALLOWANCE_BYTES + RSS_PAGES * workload.page_bytes) / 1024
    row_floor = next((p for p in programs if p.key == "row-floor"), None)
    row_floor_ratio = median(row_floor.wall_ratio) if row_floor else float("nan")
    rows = ["| Program | Mode | Median time | × floor | × floor (CPU) | × row floor | Target | Peak RSS | "
            "Output bytes | Runs |",
            "|---|---|---:|---:|---:|---:|---|---:|---:|---:|"]
    misses = []
    for p in programs:
        ratio = median(p.wall_ratio)
        cpu_ratio = median(p.cpu_ratio)
        target = ""
        if p.kind == "veltra":
            limit = TARGETS[p.mode]
            time_ok = ratio <= limit
            rss_ok = p.peak_rss_kb <= rss_limit_kb
            target = f"≤ {limit:.2f}× {verdict(time_ok)}"
            rss = f"{mib(p.peak_rss_kb):.1f} MiB {verdict(rss_ok)}"
            if not time_ok:
                misses.append(f"{workload.name} {p.mode}: {ratio:.2f}× floor (target ≤ {limit:.2f}×)")
            if not rss_ok:
                misses.append(f"{workload.name} {p.mode}: peak RSS {mib(p.peak_rss_kb):.1f} MiB "
                              f"(limit {mib(rss_limit_kb):.1f} MiB)")
        else:
            rss = f"{mib(p.peak_rss_kb):.1f} MiB"
        failed = p.exit_status != 0 or p.errors
        status = f" (exit {p.exit_status}{': ' + p.errors[0][7:60] if p.errors else ''})" if failed else ""
        if failed and p.kind == "veltra":
            misses.append(f"{workload.name} {p.mode}: exit {p.exit_status} {p.errors[:1]}")
        if p.output_bytes == 0:
            status += " (no output)"
            if p.kind == "veltra":
                misses.append(f"{workload.name} {p.mode}: wrote nothing to the printer")
        name = p.label if p.kind != "veltra" else "rastertoveltra"
        rows.append(f"| {name}{status} | {p.mode or '–'} | {median(p.wall) * 1000:.1f} ms | {ratio:.2f} | "
                    f"{cpu_ratio:.2f} | {ratio / row_floor_ratio:.2f} | {target} | {rss} | {p.output_bytes:,} | "
                    f"{len(p.wall)} |")
    rows.append("")
    rows.append(f"Peak RSS limit for rastertoveltra: floor {mib(floor.peak_rss_kb):.1f} MiB + "
                f"{RSS_ALLOWANCE_BYTES >> 20} MiB + {RSS_PAGES} × {workload.page_bytes:,} bytes = "
                f"{mib(rss_limit_kb):.1f} MiB.")
    return rows, misses


def linearity_table(results):
    """Whole-process cost per page of the wide labels against the 4x6 labels."""
    by_name = {w.name: (w, programs) for w, programs in results}
    if "labels-v3" not in by_name or "wide-v3" not in by_name:
        return [], []
    small_w, small_programs = by_name["labels-v3"]
    large_w, large_programs = by_name["wide-v3"]
    area = (large_w.width * large_w.height) / (small_w.width * small_w.height)
    limit = AREA_COST_LIMIT / AREA_FACTOR * area
    rows = [f"Cost per page, wide labels ({large_w.width} × {large_w.height}) against 4x6 labels "
            f"({small_w.width} × {small_w.height}), both uncompressed, whole process: area ratio "
            f"{area:.2f}, allowed cost ratio {limit:.2f} ({AREA_COST_LIMIT}/{AREA_FACTOR:.0f} of the area ratio).",
            "",
            "| Program | Mode | 4x6 label, per page | wide label, per page | Cost ratio | |",
            "|---|---|---:|---:|---:|---|"]
    misses = []
    small = {p.key: p for p in small_programs}
    for p in large_programs:
        if p.key not in small or p.kind == "peer":
            continue
        a = median(small[p.key].wall) / small_w.pages
        b = median(p.wall) / large_w.pages
        ok = b / a <= limit
        if p.kind == "veltra" and not ok:
            misses.append(f"linearity {p.mode}: {b / a:.2f} (limit {limit:.2f})")
        rows.append(f"| {p.label if p.kind != 'veltra' else 'rastertoveltra'} | {p.mode or '–'} | "
                    f"{a * 1000:.3f} ms | {b * 1000:.3f} ms | {b / a:.2f} | {verdict(ok)} |")
    return rows, misses


def page_cost_tables(medians):
    kinds = []
    for run_name in sorted(medians, key=lambda name: PAGE_KINDS.index(name.split("/")[0])
                           if name.split("/")[0] in PAGE_KINDS else len(PAGE_KINDS)):
        kind = run_name.split("/")[0]
        if kind not in kinds:
            kinds.append(kind)
    modes = [name for name, _, _ in MODES]
    rows = ["In-process cost per page (median of the repetitions), and its ratio to a direct-mode page of "
            "the same size.", "",
            "| Mode | " + " | ".join(kinds) + " |",
            "|---|" + "---:|" * len(kinds)]
    for mode in modes:
        cells = []
        for kind in kinds:
            entry = medians.get(f"{kind}/{mode}")
            direct = medians.get(f"{kind}/direct")
            if entry is None or direct is None:
                cells.append("–")
                continue
            cells.append(f"{entry['s_per_page'] * 1000:.3f} ms ({entry['s_per_page'] / direct['s_per_page']:.2f}×)")
        rows.append(f"| {mode} | " + " | ".join(cells) + " |")
    misses = []
    if all(f"{k}/direct" in medians for k in ("label", "label4x")):
        rows += ["", f"Four times the area (label4x against label, same picture at twice the scale): cost ratio "
                 f"per page, limit {AREA_COST_LIMIT}.", "",
                 "| Mode | label4x / label | |", "|---|---:|---|"]
        for mode in modes:
            a, b = medians.get(f"label/{mode}"), medians.get(f"label4x/{mode}")
            if a is None or b is None:
                continue
            ratio = b["s_per_page"] / a["s_per_page"]
            ok = ratio <= AREA_COST_LIMIT
            if not ok:
                misses.append(f"in-process linearity {mode}: {ratio:.2f} (limit {AREA_COST_LIMIT})")
            rows.append(f"| {mode} | {ratio:.2f} | {verdict(ok)} |")
    return rows, misses


def machine_line(root):
    cpu = "unknown CPU"
    try:
        cpu = re.search(r"^model name\s*:\s*(.+)$", Path("/proc/cpuinfo").read_text(), re.M).group(1)
    except (OSError, AttributeError):
        pass
    commit = subprocess.run(["git", "-C", str(root), "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True).stdout.strip() or "unknown"
    return (f"Run of {datetime.date.today().isoformat()} at commit {commit}, {cpu}, {os.cpu_count()} CPUs, "
            f"load average {os.getloadavg()[0]:.1f} at the start")


def rewrite_readme(section):
    text = README.read_text()
    begin, end = text.find(TABLE_BEGIN), text.find(TABLE_END)
    if begin < 0 or end < begin:
        raise SystemExit(f"{README}: the markers of the results section are missing")
    README.write_text(text[:begin + len(TABLE_BEGIN)] + "\n\n" + section + "\n\n" + text[end:])


# ---------------------------------------------------------------- main --

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True, help="the Release build directory")
    parser.add_argument("--work", type=Path, help="streams and scratch files (default BUILD/bench-work)")
    parser.add_argument("--rounds", type=int, default=9, help="timed runs of every program per stream")
    parser.add_argument("--repetitions", type=int, default=7, help="repetitions of the in-process benchmarks")
    parser.add_argument("--quick", action="store_true", help="a tenth of the pages, two rounds: a trial run")
    parser.add_argument("--only", action="append", help="run only this workload (repeatable)")
    parser.add_argument("--no-peers", action="store_true", help="leave out the peer filters")
    parser.add_argument("--no-page-costs", action="store_true", help="leave out the in-process benchmarks")
    parser.add_argument("--no-readme", action="store_true", help="print the tables, leave bench/README.md alone")
    args = parser.parse_args()
    if args.quick:
        args.rounds = min(args.rounds, 2)
        args.repetitions = min(args.repetitions, 2)

    build = args.build.resolve()
    work = (args.work or build / "bench-work").resolve()
    work.mkdir(parents=True, exist_ok=True)
    root = BENCH_DIR.parent

    def log(message):
        print(message, file=sys.stderr, flush=True)

    notes = []
    veltra_ppd = build / "ppd" / "veltra.ppd"
    filter_path = build / "filter" / "rastertoveltra"
    floor_path = build / "bench" / "veltra-bench-floor"
    peers = [] if args.no_peers else peer_programs(work, notes)

    log("writing the raster streams")
    workloads = [w for w in generate_workloads(build, work, args.quick) if not args.only or w.name in args.only]

    results = []
    misses = []
    sections = [machine_line(root), ""]
    start = time.monotonic()
    for index, workload in enumerate(workloads):
        log(f"{workload.name}: {workload.description}")
        programs = [Program("floor", "floor (libcups, a page per call)", cups_argv(floor_path),
                            cups_environment(None), "floor"),
                    Program("row-floor", "row floor (libcups, a row per call)",
                            [str(floor_path), "--rows"] + cups_argv(floor_path)[1:], cups_environment(None),
                            "floor")]
        programs += [Program(f"veltra-{mode}", "rastertoveltra", cups_argv(filter_path, options),
                             cups_environment(veltra_ppd), "veltra", mode)
                     for mode, options, _ in MODES]
        programs += [Program(p.key, p.label, list(p.argv), dict(p.env), p.kind) for p in peers]
        run_workload(workload, programs, args.rounds, index + 1, log)
        results.append((workload, programs))
        rows, missed = workload_table(workload, programs)
        misses += missed
        sections += [f"### {workload.name}: {workload.description}", "",
                     f"Stream {workload.path.stat().st_size:,} bytes.", ""] + rows + [""]

    rows, missed = linearity_table(results)
    if rows:
        misses += missed
        sections += ["### Cost against page area", ""] + rows + [""]

    if not args.no_page_costs:
        log("in-process page costs")
        rows, missed = page_cost_tables(run_page_costs(build, args.repetitions, log))
        misses += missed
        sections += ["### Per-page cost of each mode (in-process, Google Benchmark)", ""] + rows + [
            "", "Jobs follow each other in one process here, so the buffers lie at other addresses than in a "
            "filter process; where this table and the whole-process ratios disagree, see *Reading the "
            "results* above.", ""]

    sections[0] += (f", {os.getloadavg()[0]:.1f} at the end, {(time.monotonic() - start) / 60:.0f} minutes; "
                    f"{args.rounds} rounds, {args.repetitions} repetitions in-process.")
    sections += ["### Targets missed", ""] + ([f"- {m}" for m in misses] or ["None."]) + [""]
    if notes:
        sections += ["### Peers", ""] + [f"- {n}" for n in notes]
    section = "\n".join(sections).rstrip()

    (work / "results.json").write_text(json.dumps(
        [{"workload": w.name, "pages": w.pages, "programs": [
            {"key": p.key, "mode": p.mode, "wall": p.wall, "cpu": p.cpu, "wall_ratio": p.wall_ratio,
             "cpu_ratio": p.cpu_ratio, "peak_rss_kb": p.peak_rss_kb, "output_bytes": p.output_bytes,
             "output_sha256": p.output_sha256, "exit_status": p.exit_status, "errors": p.errors}
            for p in programs]} for w, programs in results], indent=1))
    print(section)
    if not args.no_readme and not args.quick and not args.only:
        rewrite_readme(section)
        log(f"tables written into {README}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
