#!/usr/bin/env python3
"""Which program should render the printer application's PDF jobs.

Compares the PDF renderers Debian packages, each started once per job as the
printer application starts its renderer, rendering to 8-bit grey PGM on
standard output at 203 dpi and the medium's size:

  ghostscript   gs with the arguments of printer_app/renderer.cpp
  mutool        MuPDF's mutool draw, no anti-aliasing (-A 0, as Ghostscript's pgmraw)
  mutool-aa     mutool draw with its default anti-aliasing
  pdftoppm      poppler's pdftoppm, no anti-aliasing (-aa no -aaVector no)
  pdftoppm-aa   pdftoppm with its default anti-aliasing
  mutool-app    mutool-aa as the printer application runs it: mutool pages
                (each page's box, to turn it as Ghostscript does), then mutool draw

on documents this script writes itself (PDF objects written here, text
through Ghostscript's pdfwrite from PostScript written here, so the fonts
are embedded as a label program embeds them):

  blank     one blank 4x6 in page: the cost of starting the renderer
  label-1   one 4x6 in shipping label (text, a barcode, boxes, a banner)
  label-50  fifty such labels, each with its own text
  receipt   a receipt of 72 mm (576 dots) x 1 m, lines of text
  bars      bars of 1 to 12 dots, upright and lying, on dot boundaries

and reports the median time of each over interleaved rounds (wall and
processor), the time per page beyond the first, the peak resident memory
(/usr/bin/time -v), and fidelity: whether every bar has exactly the dots of
its geometry, and how many dots of the label and receipt differ from
Ghostscript's after a hard threshold at half grey.

  bench/renderers.py                      # 15 rounds on core 2, table on standard output
  bench/renderers.py --rounds 5 --cpu 3 --json results.json
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DPI = 203
POINT = 72.0 / DPI  # one dot in PDF units
LABEL = (812, 1218)  # 4 x 6 in
RECEIPT = (576, 7992)  # 72 mm x 1 m


def pt(dots):
    return dots * POINT


# ---- documents ---------------------------------------------------------------


def make_pdf(pages, size):
    """A PDF of pages (content streams, no resources) of `size` dots."""
    w, h = pt(size[0]), pt(size[1])
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", ""]
    kids = []
    for content in pages:
        page = len(objects) + 1
        kids.append(f"{page} 0 R")
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {w:.6f} {h:.6f}] /Contents {page + 1} 0 R >>")
        data = content.encode()
        objects.append(f"<< /Length {len(data)} >>\nstream\n{content}\nendstream")
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(pages)} >>"
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n{body}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for offset in offsets:
        out += f"{offset:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return out


# The bars: (x, y, width, height) in dots, from the page's top left. Upright
# bars of 1..12 dots with gaps of 1..12 dots in a row (a barcode's extremes),
# and the same lying down.
def bar_geometry():
    bars = []
    x = 40
    for width in range(1, 13):
        bars.append((x, 100, width, 300))
        x += width + width  # the gap as wide as the bar
    y = 500
    for height in range(1, 13):
        bars.append((40, y, 600, height))
        y += height + height
    return bars


def bars_pdf(shift=0.0):
    """The bars, all moved right and down by `shift` dots."""
    h = LABEL[1]
    content = "0 g\n" + "".join(f"{pt(x + shift):.6f} {pt(h - y - shift - bh):.6f} {pt(bw):.6f} {pt(bh):.6f} re f\n"
                                for x, y, bw, bh in bar_geometry())
    return make_pdf([content], LABEL)


def blank_pdf():
    return make_pdf([""], LABEL)


PS_PROLOGUE = """%!PS
/dot 72 203 div def
/dots { dot mul } def
/F { findfont exch scalefont setfont } def
"""


def label_ps(number):
    """A shipping label, its text varied by `number`."""
    w, h = LABEL
    # A Code 128-like pattern of bar widths from the label's number.
    rng = random.Random(number)
    bars = []
    x = 60
    while x < w - 80:
        bw = rng.choice([2, 2, 4, 6, 8])
        bars.append(f"{x} dots {h - 760} dots {bw} dots 200 dots rectfill")
        x += bw + rng.choice([2, 4, 6, 8])
    return f"""
<< /PageSize [{w} dots {h} dots] >> setpagedevice
0 setgray
0 {h - 90} dots {w} dots 90 dots rectfill
1 setgray 44 /Helvetica-Bold F 30 dots {h - 70} dots moveto (PRIORITY  {number:04d}) show 0 setgray
3 dots setlinewidth 20 dots 20 dots {w - 40} dots {h - 130} dots rectstroke
14 /Helvetica F
40 dots {h - 140} dots moveto (FROM: Warehouse 7, Dock {number % 12 + 1}) show
40 dots {h - 175} dots moveto (1200 Industrial Way, Springfield) show
20 /Helvetica-Bold F
40 dots {h - 260} dots moveto (SHIP TO:) show
18 /Helvetica F
40 dots {h - 310} dots moveto (Customer {number * 7919 % 100000:05d}) show
40 dots {h - 355} dots moveto ({number * 31 % 9000 + 100} Elm Street, Apt {number % 40}) show
40 dots {h - 400} dots moveto (Riverside, CA 9{number % 10000:04d}) show
{" ".join(bars)}
12 /Courier F
60 dots {h - 800} dots moveto (TRK 1Z{number * 104729 % 10**9:09d}00{number % 97:02d}) show
1 dots setlinewidth 20 dots 300 dots moveto {w - 20} dots 300 dots lineto stroke
9 /Times-Roman F
40 dots 250 dots moveto (Weight 2.{number % 10} kg   Ref {number:06d}   Handle with care) show
40 dots 200 dots moveto (Fine print: returns within 30 days to the address above.) show
showpage
"""


def receipt_ps():
    w, h = RECEIPT
    lines = [f"<< /PageSize [{w} dots {h} dots] >> setpagedevice", "0 setgray"]
    lines.append(f"16 /Helvetica-Bold F 40 dots {h - 60} dots moveto (CORNER STORE #42) show")
    y = h - 110
    item = 0
    while y > 200:
        item += 1
        lines.append(f"9 /Courier F 20 dots {y} dots moveto (Item {item:03d} widget {'x' * (item % 9)}) show "
                     f"{w - 130} dots {y} dots moveto ({item % 50 + 1}.{item * 7 % 100:02d}) show")
        y -= 32
        if item % 20 == 0:
            lines.append(f"1 dots setlinewidth 20 dots {y + 12} dots moveto {w - 20} dots {y + 12} dots lineto stroke")
            y -= 16
    lines.append(f"12 /Helvetica-Bold F 20 dots 120 dots moveto (TOTAL {item * 3}.45) show")
    lines.append("showpage")
    return "\n".join(lines) + "\n"


def pdfwrite(ps_text, out_path, work):
    ps_path = os.path.join(work, os.path.basename(out_path) + ".ps")
    with open(ps_path, "w") as f:
        f.write(ps_text)
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-dCompatibilityLevel=1.4",
                    "-sOutputFile=" + out_path, ps_path], check=True)


def make_documents(work):
    docs = {}

    def write(name, data):
        path = os.path.join(work, name + ".pdf")
        with open(path, "wb") as f:
            f.write(data)
        docs[name] = path

    write("blank", blank_pdf())
    write("bars", bars_pdf())
    write("bars-off", bars_pdf(OFF_BOUNDARY))
    for name, text in [("label-1", PS_PROLOGUE + label_ps(1)),
                       ("label-50", PS_PROLOGUE + "".join(label_ps(n) for n in range(1, 51))),
                       ("receipt", PS_PROLOGUE + receipt_ps())]:
        docs[name] = os.path.join(work, name + ".pdf")
        pdfwrite(text, docs[name], work)
    return docs


# Bars between dot boundaries: a third of a dot off, as a program that does
# not place its bars on the printer's dots writes them. Whichever dots are
# chosen, each bar should keep its width.
OFF_BOUNDARY = 1 / 3
SIZES = {"blank": LABEL, "bars": LABEL, "bars-off": LABEL, "label-1": LABEL, "label-50": LABEL, "receipt": RECEIPT}
PAGES = {"blank": 1, "bars": 1, "bars-off": 1, "label-1": 1, "label-50": 50, "receipt": 1}

# ---- renderers ---------------------------------------------------------------


def ghostscript(pdf, size):
    # printer_app/renderer.cpp's arguments.
    return ["/usr/bin/gs", "-q", "-dSAFER", "--permit-file-read=" + pdf, "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE",
            "-dPDFSTOPONERROR", "-sstdout=%stderr", "-sDEVICE=pgmraw", f"-r{DPI}", f"-g{size[0]}x{size[1]}",
            "-dFIXEDMEDIA", "-dPDFFitPage", "-sOutputFile=%stdout", "-f", pdf]


def mutool(aa):
    def command(pdf, size):
        return ["/usr/bin/mutool", "draw", "-q", "-F", "pgm", "-c", "gray", "-A", aa, "-w", str(size[0]), "-h",
                str(size[1]), "-o", "-", pdf]
    return command


def pdftoppm(aa):
    def command(pdf, size):
        return ["/usr/bin/pdftoppm", "-gray", "-aa", aa, "-aaVector", aa, "-scale-to-x", str(size[0]), "-scale-to-y",
                str(size[1]), pdf]
    return command


def mutool_app(pdf, size):
    # printer_app/mupdf_renderer.cpp: the page list first, then the pages.
    return [["/usr/bin/mutool", "pages", pdf], mutool("8")(pdf, size)]


def one(command):
    return lambda pdf, size: [command(pdf, size)]


# Each renderer: the commands of one job, run one after the other; the last writes the pages.
RENDERERS = {
    "ghostscript": one(ghostscript),
    "mutool": one(mutool("0")),
    "mutool-aa": one(mutool("8")),
    "pdftoppm": one(pdftoppm("no")),
    "pdftoppm-aa": one(pdftoppm("yes")),
    "mutool-app": mutool_app,
}


def versions():
    found = {}
    for package in ["ghostscript", "mupdf-tools", "poppler-utils"]:
        r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
        found[package] = r.stdout.strip() or "not installed"
    return found


# ---- running -----------------------------------------------------------------


def run_once(commands, cpu, out_path=None):
    """Wall seconds of one job's commands; the last one's output kept when out_path is given."""
    started = time.perf_counter()
    for i, command in enumerate(commands):
        last = i == len(commands) - 1
        out = open(out_path, "wb") if out_path and last else subprocess.DEVNULL
        try:
            child = subprocess.Popen(["taskset", "-c", cpu] + command, stdout=out, stderr=subprocess.PIPE)
            _, errors = child.communicate()
        finally:
            if out is not subprocess.DEVNULL:
                out.close()
        if child.returncode != 0:
            raise RuntimeError(f"{command[0]} failed ({child.returncode}): {errors.decode(errors='replace')[:300]}")
    return time.perf_counter() - started


def cpu_seconds(commands, cpu):
    """Processor time (user + system) of one job's commands, from wait4."""
    total = 0.0
    for command in commands:
        child = subprocess.Popen(["taskset", "-c", cpu] + command, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(child.pid, 0)
        total += usage.ru_utime + usage.ru_stime
    return total


def peak_rss_kib(commands, cpu):
    """The largest peak resident memory of one job's commands."""
    peak = None
    for command in commands:
        r = subprocess.run(["/usr/bin/time", "-v", "taskset", "-c", cpu] + command, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        for line in r.stderr.splitlines():
            if "Maximum resident set size" in line:
                peak = max(peak or 0, int(line.split(":")[1]))
    return peak


# ---- pictures ----------------------------------------------------------------


def read_pgms(path):
    """The pages of a file of raw PGMs: [(width, height, bytes)]."""
    data = open(path, "rb").read()
    pages = []
    at = 0
    while at < len(data):
        fields = []
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at) + 1
                continue
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        at += 1
        if fields[0] != b"P5" or fields[3] != b"255":
            raise ValueError(f"{path}: not a raw 8-bit PGM")
        w, h = int(fields[1]), int(fields[2])
        pages.append((w, h, data[at:at + w * h]))
        at += w * h
    return pages


def black(pixels):
    """Dots black after a hard threshold at half grey."""
    return bytes(1 if p < 128 else 0 for p in pixels)


def runs(line):
    """(start, length) of each run of black dots."""
    found = []
    start = None
    for i, b in enumerate(line + b"\0"):
        if b and start is None:
            start = i
        elif not b and start is not None:
            found.append((start, i - start))
            start = None
    return found


def bar_errors(page):
    """Bars whose dots differ from their geometry, as text."""
    w, h, pixels = page
    dots = black(pixels)
    problems = []
    upright = [b for b in bar_geometry() if b[3] > b[2]]
    lying = [b for b in bar_geometry() if b[3] <= b[2]]
    # Every row through the upright bars, every column through the lying ones.
    expected_row = [(x, bw) for x, _, bw, _ in upright]
    top, bottom = upright[0][1], upright[0][1] + upright[0][3]
    for y in range(top - 3, bottom + 3):
        found = runs(dots[y * w:(y + 1) * w])
        want = expected_row if top <= y < bottom else []
        if found != want:
            problems.append(f"row {y}: {found[:6]} not {want[:6]}")
    expected_column = [(y, bh) for _, y, _, bh in lying]
    left, right = lying[0][0], lying[0][0] + lying[0][2]
    start, end = lying[0][1] - 3, lying[-1][1] + lying[-1][3] + 3
    for x in range(left - 3, right + 3):
        column = bytes(dots[y * w + x] for y in range(start, end))
        found = [(s + start, n) for s, n in runs(column)]
        want = expected_column if left <= x < right else []
        if found != want:
            problems.append(f"column {x}: {found[:6]} not {want[:6]}")
    return problems


def bar_summary(page):
    """Each bar's measured width (upright) or height (lying) in dots, in the middle."""
    w, h, pixels = page
    dots = black(pixels)
    upright = [b for b in bar_geometry() if b[3] > b[2]]
    row = upright[0][1] + upright[0][3] // 2
    widths = [n for _, n in runs(dots[row * w:(row + 1) * w])]
    lying = [b for b in bar_geometry() if b[3] <= b[2]]
    x = lying[0][0] + lying[0][2] // 2
    column = bytes(dots[y * w + x] for y in range(h))
    heights = [n for _, n in runs(column)]
    return widths, heights


def differing_dots(a, b):
    """Dots of a that differ from b's after the threshold, at the best of the
    offsets of up to two dots either way; the black dots of a; that offset."""
    if (a[0], a[1]) != (b[0], b[1]):
        return None, None, None
    w = a[0]
    da, db = black(a[2]), black(b[2])
    ia, ib = int.from_bytes(da, "big"), int.from_bytes(db, "big")
    best = None
    for dy in range(-2, 3):
        for dx in range(-2, 3):
            shift = 8 * (dx + dy * w)
            moved = ia << shift if shift >= 0 else ia >> -shift
            diff = (moved ^ ib).bit_count()
            if best is None or diff < best[0] or (diff == best[0] and (dx, dy) == (0, 0)):
                best = (diff, dx, dy)
    return best[0], sum(da), (best[1], best[2])


# ---- the run -----------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=15, help="interleaved rounds (default 15)")
    parser.add_argument("--cpu", default="2", help="the core(s) to pin every run to, as taskset takes them")
    parser.add_argument("--only", nargs="*", help="these renderers only")
    parser.add_argument("--json", help="write every timing here")
    parser.add_argument("--keep", help="keep the documents and pictures in this directory")
    args = parser.parse_args()

    renderers = {n: c for n, c in RENDERERS.items() if not args.only or n in args.only}
    for tool in ["/usr/bin/gs", "/usr/bin/mutool", "/usr/bin/pdftoppm", "/usr/bin/time", "/usr/bin/taskset"]:
        if not os.path.exists(tool):
            sys.exit(f"{tool} is missing: apt-get install ghostscript mupdf-tools poppler-utils time util-linux")

    work = args.keep or tempfile.mkdtemp(prefix="veltra-renderers-")
    os.makedirs(work, exist_ok=True)
    try:
        docs = make_documents(work)
        # Every renderer's pictures of every document, kept for the fidelity checks (and warm caches).
        pictures = {}
        for name, command in renderers.items():
            for doc, path in docs.items():
                out = os.path.join(work, f"{doc}.{name}.pgm")
                run_once(command(path, SIZES[doc]), args.cpu, out)
                pictures[(name, doc)] = read_pgms(out)
                if len(pictures[(name, doc)]) != PAGES[doc]:
                    raise RuntimeError(f"{name} gave {len(pictures[(name, doc)])} pages of {doc}")

        timed = ["blank", "label-1", "label-50", "receipt"]
        walls = {(n, d): [] for n in renderers for d in timed}
        cpus = {(n, d): [] for n in renderers for d in timed}
        order = [(n, d) for n in renderers for d in timed]
        rng = random.Random(1)
        load_before = os.getloadavg()[0]
        for _ in range(args.rounds):
            rng.shuffle(order)
            for n, d in order:
                command = renderers[n](docs[d], SIZES[d])
                walls[(n, d)].append(run_once(command, args.cpu))
                cpus[(n, d)].append(cpu_seconds(command, args.cpu))
        load_after = os.getloadavg()[0]
        rss = {(n, d): peak_rss_kib(renderers[n](docs[d], SIZES[d]), args.cpu) for n in renderers for d in timed}

        med = {k: statistics.median(v) * 1000 for k, v in walls.items()}
        medcpu = {k: statistics.median(v) * 1000 for k, v in cpus.items()}
        print(f"Run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {args.rounds} interleaved rounds "
              f"pinned to CPU {args.cpu}, load average {load_before:.1f} at the start, {load_after:.1f} at the end; "
              + ", ".join(f"{p} {v}" for p, v in versions().items()) + ".")
        print()
        print("Median wall time (processor time) per job, in ms; per page = (label-50 - label-1) / 49; "
              "peak RSS of a 1-label and the receipt job.")
        print()
        print("| Renderer | blank page (start-up) | 1 label | 50 labels | per label beyond the first | "
              "1 m receipt | peak RSS, label | peak RSS, receipt | × Ghostscript, 1 label |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        gs1 = med.get(("ghostscript", "label-1"))
        for n in renderers:
            per_page = (med[(n, "label-50")] - med[(n, "label-1")]) / 49
            ratio = f"{med[(n, 'label-1')] / gs1:.2f}" if gs1 else "–"
            print(f"| {n} | {med[(n, 'blank')]:.1f} ({medcpu[(n, 'blank')]:.1f}) "
                  f"| {med[(n, 'label-1')]:.1f} ({medcpu[(n, 'label-1')]:.1f}) "
                  f"| {med[(n, 'label-50')]:.1f} ({medcpu[(n, 'label-50')]:.1f}) | {per_page:.2f} "
                  f"| {med[(n, 'receipt')]:.1f} ({medcpu[(n, 'receipt')]:.1f}) "
                  f"| {rss[(n, 'label-1')] / 1024:.1f} MiB | {rss[(n, 'receipt')] / 1024:.1f} MiB | {ratio} |")
        print()
        print("Fidelity: bars of 1 to 12 dots on dot boundaries (every row and column through them, "
              "threshold at half grey), and dots that differ from Ghostscript's after the threshold.")
        print()
        print("| Renderer | bars on dot boundaries exact | widths measured there (upright / lying) "
              "| bars a third of a dot off: widths measured | label: dots ≠ Ghostscript "
              "| receipt: dots ≠ Ghostscript |")
        print("|---|---|---|---|---:|---:|")
        for n in renderers:
            bars = pictures[(n, "bars")][0]
            problems = bar_errors(bars)
            widths, heights = bar_summary(bars)
            off_widths, off_heights = bar_summary(pictures[(n, "bars-off")][0])
            kept = sum(a == b for a, b in zip(off_widths + off_heights, list(range(1, 13)) * 2))
            if len(off_widths) != 12 or len(off_heights) != 12:
                kept = 0
            cells = []
            for doc in ["label-1", "receipt"]:
                if "ghostscript" not in renderers:
                    cells.append("–")
                    continue
                diff, total, offset = differing_dots(pictures[(n, doc)][0], pictures[("ghostscript", doc)][0])
                moved = "" if offset in (None, (0, 0)) else f", moved {offset[0]},{offset[1]} dots"
                cells.append("size differs" if diff is None else
                             f"{diff:,} of {total:,} black ({100 * diff / max(total, 1):.1f} %{moved})")
            print(f"| {n} | {'yes' if not problems else 'no: ' + str(len(problems)) + ' lines off'} "
                  f"| {','.join(map(str, widths))} / {','.join(map(str, heights))} "
                  f"| {','.join(map(str, off_widths))} / {','.join(map(str, off_heights))} ({kept} of 24 kept) "
                  f"| {cells[0]} | {cells[1]} |")
            for p in problems[:3]:
                print(f"  {n}: {p}", file=sys.stderr)
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"wall": {f"{n}/{d}": v for (n, d), v in walls.items()},
                           "cpu": {f"{n}/{d}": v for (n, d), v in cpus.items()},
                           "rss_kib": {f"{n}/{d}": v for (n, d), v in rss.items()}}, f, indent=1)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
