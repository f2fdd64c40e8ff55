#!/usr/bin/env python3
"""Draws how each benchmark figure grows with the archive's size.

Reads the results that bench/run.sh leaves in build-perf/results/<farmers>/
(Google Benchmark JSON of ui_bench, startup_bench and export_bench, the text
of import_bench and ui_bench's resident size) and writes one SVG: a panel per
figure, the program's time (solid) and its baseline's (dashed) against the
number of farmers, both axes logarithmic, with a grey line of slope 1 (a cost
growing as the archive does) through the program's smallest point.

    bench/plot.py [RESULTS_DIR] [OUT.svg]
        (defaults: build-perf/results, docs/bench-scaling.svg)
    bench/plot.py --table [RESULTS_DIR]
        prints the same figures as a Markdown table, a column pair per size

Uses only the standard library.
"""
import json
import math
import os
import re
import sys
from xml.sax.saxutils import escape

# (title, program, baseline, source); names as the benchmarks register them.
FIGURES = [
    ("list load", "BM_List_Program", "BM_List_Raw", "ui"),
    ("search 姓名 Like", "BM_Search_Program/0", "BM_Search_Raw/0", "ui"),
    ("search 身份证号 Like", "BM_Search_Program/1", "BM_Search_Raw/1", "ui"),
    ("search 隶属部门 Like", "BM_Search_Program/2", "BM_Search_Raw/2", "ui"),
    ("search 农户编号 =", "BM_Search_Program/3", "BM_SearchEqual_RawAndView", "ui"),
    ("search 信贷员意见 Like", "BM_Search_Program/4", "BM_Search_Raw/4", "ui"),
    ("信贷员意见 Like 按期还清 (4 characters)", "BM_Search_Program/7", "BM_Search_Raw/7", "ui"),
    ("keystroke during that search", "BM_Keystroke_DuringLongTextSearch", "BM_Search_Program/4", "ui"),
    ("tree with counts", "BM_Tree_Program", "BM_Tree_Raw", "ui"),
    ("re-sort by 姓名 (pinyin)", "BM_SortPinyin_Program", "BM_SortBinary_Raw", "ui"),
    ("editor open + save", "BM_EditorOpenSave_Program", "BM_EditorFullRead_Raw", "ui"),
    ("start-up, first paint", "BM_Startup_LoginFirstPaint", "BM_Startup_MinimalQt", "startup"),
    (".xls export (≤ 65,535 rows)", "BM_ExportXls", "BM_LibxlsxwriterXlsx", "export"),
    (".xlsx export, every farmer", "BM_ExportXlsx", "BM_LibxlsxwriterXlsx", "export_all"),
    ("CSV export, every farmer", "BM_ExportCsv", "BM_PlainCsv", "export_all"),
    (".xlsx import", "import", "export", "import"),
    ("resident size (MB)", "memory_full", "memory_empty", "memory"),
]
BASELINE_NAMES = {
    "BM_List_Raw": "raw whole list",
    "BM_Search_Raw/0": "raw query",
    "BM_Search_Raw/1": "raw query",
    "BM_Search_Raw/2": "raw query",
    "BM_SearchEqual_RawAndView": "raw query + one-row view",
    "BM_Search_Raw/4": "raw query",
    "BM_Search_Raw/7": "raw query",
    "BM_Search_Program/4": "that search",
    "BM_Tree_Raw": "raw grouped count",
    "BM_SortBinary_Raw": "raw binary sort",
    "BM_EditorFullRead_Raw": "raw whole list",
    "BM_Startup_MinimalQt": "one Chinese label",
    "BM_LibxlsxwriterXlsx": "libxlsxwriter",
    "BM_PlainCsv": "plain CSV write",
    "export": ".xlsx export",
    "memory_empty": "empty archive",
}


def bench_name(entry):
    name = entry.get("run_name") or entry["name"]
    for suffix in ("/real_time", "/manual_time"):
        name = name.replace(suffix, "")
    return re.sub(r"/iterations:\d+", "", name)


def to_ms(value, unit):
    return value * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]


def read_json(path):
    """name -> median ms (a single run is its own median)."""
    out = {}
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return out
    for e in data.get("benchmarks", []):
        if e.get("error_occurred"):
            continue
        aggregate = e.get("run_type") == "aggregate"
        if aggregate and e.get("aggregate_name") != "median":
            continue
        name = bench_name(e)
        if not aggregate and name in out:
            continue  # repetitions without aggregates: the first
        out[name] = to_ms(e["real_time"], e.get("time_unit", "ns"))
    return out


def read_import(path):
    out = {}
    try:
        text = open(path, encoding="utf-8").read()
    except OSError:
        return out
    m = re.search(r"^\.xlsx export \(baseline\)\s+([\d.]+) ms", text, re.M)
    if m:
        out["export"] = float(m.group(1))
    m = re.search(r"^\.xlsx import into an empty database\s+([\d.]+) ms", text, re.M)
    if m:
        out["import"] = float(m.group(1))
    return out


def read_memory(path):
    try:
        text = open(path, encoding="utf-8").read()
    except OSError:
        return {}
    m = re.search(r"memory, list shown vs empty database\s+([\d.]+) MB \(\d+ rows\) - ([\d.]+) MB", text)
    return {"memory_full": float(m.group(1)), "memory_empty": float(m.group(2))} if m else {}


def collect(results):
    """farmers -> {source -> {name -> value}}"""
    runs = {}
    if not os.path.isdir(results):
        return runs
    for entry in os.listdir(results):
        if not entry.isdigit():
            continue
        d = os.path.join(results, entry)
        runs[int(entry)] = {
            "ui": read_json(os.path.join(d, "ui_bench.json")),
            "startup": read_json(os.path.join(d, "startup_bench.json")),
            "export": read_json(os.path.join(d, "export_bench.json")),
            # Every farmer of the archive: export_bench's own run up to 65,535
            # farmers, above that its run on the archive (export_all.json).
            "export_all": read_json(os.path.join(d, "export_bench.json" if int(entry) <= 65535 else "export_all.json")),
            "import": read_import(os.path.join(d, "import_bench.txt")),
            "memory": read_memory(os.path.join(d, "ui_bench.txt")),
        }
    return runs


def fmt_count(n):
    return f"{n // 1000000}M" if n >= 1000000 and n % 1000000 == 0 else f"{n // 1000}k" if n >= 1000 else str(n)


def fmt_value(v):
    if v >= 1000:
        return f"{v / 1000:g} s" if v % 1000 == 0 else f"{v / 1000:.3g} s"
    return f"{v:g} ms"


def panel(x0, y0, w, h, title, series, sizes, unit):
    """series: [(label, {farmers: value}, style)]"""
    parts = []
    left, right, top, bottom = 46, 8, 24, 26
    pw, ph = w - left - right, h - top - bottom
    values = [v for _, pts, _ in series for v in pts.values() if v > 0]
    parts.append(f'<text x="{x0 + w / 2}" y="{y0 + 15}" class="title">{escape(title)}</text>')
    if not values or len(sizes) == 0:
        parts.append(f'<text x="{x0 + w / 2}" y="{y0 + h / 2}" class="none">no results</text>')
        return parts
    lo = math.floor(math.log10(min(values)))
    hi = math.ceil(math.log10(max(values)))
    if hi == lo:
        hi += 1
    xlo, xhi = math.log10(min(sizes)), math.log10(max(sizes))
    if xhi == xlo:
        xlo, xhi = xlo - 0.5, xhi + 0.5

    def px(n):
        return x0 + left + (math.log10(n) - xlo) / (xhi - xlo) * pw

    def py(v):
        return y0 + top + ph - (math.log10(v) - lo) / (hi - lo) * ph

    parts.append(f'<rect x="{x0 + left}" y="{y0 + top}" width="{pw}" height="{ph}" class="frame"/>')
    for e in range(lo, hi + 1):
        y = py(10 ** e)
        parts.append(f'<line x1="{x0 + left}" y1="{y:.1f}" x2="{x0 + left + pw}" y2="{y:.1f}" class="grid"/>')
        label = fmt_value(10 ** e) if unit == "ms" else f"{10 ** e:g}"
        parts.append(f'<text x="{x0 + left - 4}" y="{y + 3:.1f}" class="ytick">{label}</text>')
    for n in sizes:
        x = px(n)
        parts.append(f'<line x1="{x:.1f}" y1="{y0 + top}" x2="{x:.1f}" y2="{y0 + top + ph}" class="grid"/>')
        parts.append(f'<text x="{x:.1f}" y="{y0 + top + ph + 13}" class="xtick">{fmt_count(n)}</text>')
    # Slope 1 through the program's smallest point: what growing as the archive grows looks like.
    prog = series[0][1]
    if prog:
        n0 = min(prog)
        v0 = prog[n0]
        if v0 > 0:
            n1 = max(sizes)
            v1 = v0 * n1 / n0
            clip = f"clip-path=\"url(#c{int(x0)}_{int(y0)})\""
            parts.append(f'<clipPath id="c{int(x0)}_{int(y0)}"><rect x="{x0 + left}" y="{y0 + top}" width="{pw}" height="{ph}"/></clipPath>')
            parts.append(f'<line x1="{px(n0):.1f}" y1="{py(v0):.1f}" x2="{px(n1):.1f}" y2="{py(v1):.1f}" class="slope" {clip}/>')
    for label, pts, style in series:
        ns = sorted(n for n in pts if pts[n] > 0)
        if not ns:
            continue
        path = " ".join(f"{'M' if i == 0 else 'L'}{px(n):.1f},{py(pts[n]):.1f}" for i, n in enumerate(ns))
        parts.append(f'<path d="{path}" class="{style}"/>')
        for n in ns:
            parts.append(f'<circle cx="{px(n):.1f}" cy="{py(pts[n]):.1f}" r="2.6" class="{style}dot"/>')
        last = ns[-1]
        parts.append(f'<text x="{px(last) - 4:.1f}" y="{py(pts[last]) + (-6 if style == "prog" else 12):.1f}" '
                     f'class="{style}label">{escape(label)}</text>')
    return parts


def fmt_ms(v):
    if v is None:
        return "–"
    return f"{v:,.0f}" if v >= 100 else f"{v:.3g}"


def table(runs, sizes):
    """The figures as a Markdown table, program / baseline = ratio for each size."""
    head = "| Measurement | " + " | ".join(f"{fmt_count(n)}: program / baseline (ms, MB) | ratio" for n in sizes) + " |"
    rule = "|---|" + "---:|---:|" * len(sizes)
    lines = [head, rule]
    for title, prog, base, source in FIGURES:
        cells = []
        for n in sizes:
            p, b = runs[n][source].get(prog), runs[n][source].get(base)
            ratio = "–"
            if p is not None and b:
                ratio = f"+{p - b:.1f} MB" if source == "memory" else f"{p / b:.3g}"
            cells.append(f"{fmt_ms(p)} / {fmt_ms(b)} | {ratio}")
        lines.append(f"| {title} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    args = [a for a in sys.argv[1:] if a != "--table"]
    results = args[0] if len(args) > 0 else "build-perf/results"
    out = args[1] if len(args) > 1 else "docs/bench-scaling.svg"
    runs = collect(results)
    sizes = sorted(runs)
    if "--table" in sys.argv:
        print(table(runs, sizes))
        return
    cols, w, h = 4, 250, 190
    rows = math.ceil(len(FIGURES) / cols)
    width, height = cols * w + 20, rows * h + 60
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" viewBox="0 0 {width} {height}">',
        "<style>"
        "text{font-family:'Noto Sans CJK SC','Noto Sans',sans-serif;fill:#222}"
        ".title{font-size:12px;text-anchor:middle;font-weight:bold}"
        ".head{font-size:13px}"
        ".xtick{font-size:10px;text-anchor:middle}.ytick{font-size:9px;text-anchor:end}"
        ".none{font-size:11px;text-anchor:middle;fill:#999}"
        ".frame{fill:none;stroke:#888;stroke-width:0.8}.grid{stroke:#e4e4e4;stroke-width:0.7}"
        ".slope{stroke:#bbb;stroke-width:1;stroke-dasharray:1 3}"
        ".prog{fill:none;stroke:#1565c0;stroke-width:2}.progdot{fill:#1565c0}"
        ".base{fill:none;stroke:#c62828;stroke-width:1.5;stroke-dasharray:5 3}.basedot{fill:#c62828}"
        ".proglabel{font-size:9px;fill:#1565c0;text-anchor:end}.baselabel{font-size:9px;fill:#c62828;text-anchor:end}"
        "</style>",
        '<rect width="100%" height="100%" fill="white"/>',
        f'<text x="10" y="18" class="head">Quellmark: each figure\'s time against the archive\'s farmers '
        f'({", ".join(fmt_count(n) for n in sizes) or "no runs"}; both axes logarithmic).</text>',
        '<text x="10" y="36" class="head">Blue: the program. Red, dashed: its baseline, measured in the same run. '
        'Grey dots: slope 1, a cost that grows as the archive does.</text>',
    ]
    for i, (title, prog, base, source) in enumerate(FIGURES):
        x0, y0 = 10 + (i % cols) * w, 50 + (i // cols) * h
        p = {n: runs[n][source][prog] for n in sizes if prog in runs[n][source]}
        b = {n: runs[n][source][base] for n in sizes if base in runs[n][source]}
        unit = "MB" if source == "memory" else "ms"
        parts += panel(x0, y0, w, h, title, [("program", p, "prog"), (BASELINE_NAMES.get(base, base), b, "base")], sizes, unit)
    parts.append("</svg>")
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(parts) + "\n")
    print(f"{out}: {len(FIGURES)} figures at {', '.join(fmt_count(n) for n in sizes) or 'no sizes'}")


if __name__ == "__main__":
    main()
