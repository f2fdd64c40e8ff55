#!/usr/bin/python3
"""Reads a produced workbook back with independent readers and prints it as JSON.

    read_table.py xls|xlsx|csv|openpyxl FILE [FIRST_ROW [ROW_COUNT]]

Output: {"nrows": n, "ncols": m, "warnings": [...], "rows": [[cell, ...], ...]}
where a cell is [type, value] with type one of "empty", "text", "number",
"date" (value "YYYY-MM-DD HH:MM:SS", plus the number format as a third item),
"bool".  For csv every cell is ["text", value] and "bom" tells whether the
file starts with a UTF-8 byte-order mark.  openpyxl reads an .xlsx file as
Excel would and gives each cell as [data_type, value], data_type as openpyxl
has it ("s" text, "n" number, "f" formula, "b" bool, "d" date, "empty").
"""
import csv
import datetime
import io
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET


def excel_date(value, datemode):
    import xlrd
    try:
        t = xlrd.xldate_as_tuple(value, datemode)
    except xlrd.xldate.XLDateAmbiguous:
        # Serials below 61 in the 1900 system: Excel counts from 1899-12-31.
        day = datetime.datetime(1899, 12, 31) + datetime.timedelta(days=value)
        t = (day.year, day.month, day.day, day.hour, day.minute, day.second)
    return "%04d-%02d-%02d %02d:%02d:%02d" % t


def check_extsst(path, strings):
    """Every EXTSST bucket must point at the start of its first string."""
    import struct
    import xlrd.compdoc
    data = open(path, "rb").read()
    stream = xlrd.compdoc.CompDoc(data, logfile=io.StringIO()).get_named_stream("Workbook")
    pos, problems = 0, []
    while pos + 4 <= len(stream):
        rtype, size = struct.unpack_from("<HH", stream, pos)
        if rtype == 0x00FF:
            dsst = struct.unpack_from("<H", stream, pos + 4)[0]
            nbuckets = (size - 2) // 8
            if nbuckets != (len(strings) + dsst - 1) // dsst:
                problems.append("EXTSST: %d buckets for %d strings" % (nbuckets, len(strings)))
            for b in range(nbuckets):
                ib, cb = struct.unpack_from("<IH", stream, pos + 6 + 8 * b)
                rec = struct.unpack_from("<H", stream, ib - cb)[0]
                cch, flags = struct.unpack_from("<HB", stream, ib)
                want = strings[b * dsst]
                unit = 2 if flags & 1 else 1
                first = stream[ib + 3:ib + 3 + unit]
                expected = want.encode("utf-16-le" if unit == 2 else "latin-1")[:unit]
                if rec not in (0x00FC, 0x003C) or cch != len(want.encode("utf-16-le")) // 2 or (want and first != expected):
                    problems.append("EXTSST bucket %d does not point at string %d" % (b, b * dsst))
            break
        if rtype == 0x000A:
            break
        pos += 4 + size
    return problems


def read_xls(path, first, count):
    import xlrd
    log = io.StringIO()
    book = xlrd.open_workbook(path, logfile=log, formatting_info=True, on_demand=True)
    sheet = book.sheet_by_index(0)
    rows = []
    last = sheet.nrows if count is None else min(sheet.nrows, first + count)
    for r in range(first, last):
        row = []
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            t = cell.ctype
            if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                row.append(["empty", None])
            elif t == xlrd.XL_CELL_TEXT:
                row.append(["text", cell.value])
            elif t == xlrd.XL_CELL_NUMBER:
                row.append(["number", cell.value])
            elif t == xlrd.XL_CELL_DATE:
                fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
                row.append(["date", excel_date(cell.value, book.datemode), fmt])
            elif t == xlrd.XL_CELL_BOOLEAN:
                row.append(["bool", bool(cell.value)])
            else:
                row.append(["other", repr(cell.value)])
        rows.append(row)
    warnings = [w for w in log.getvalue().splitlines() if w.strip()]
    warnings += check_extsst(path, book._sharedstrings)
    return {"nrows": sheet.nrows, "ncols": sheet.ncols, "sheet": sheet.name,
            "datemode": book.datemode, "warnings": warnings, "rows": rows}


def unescape(text):
    """OOXML writes characters XML cannot hold as _xHHHH_."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def col_index(ref):
    letters = re.match(r"[A-Z]+", ref).group(0)
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n - 1


def read_xlsx(path, first, count):
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    z = zipfile.ZipFile(path)
    shared = []
    if "xl/sharedStrings.xml" in z.namelist():
        for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", ns):
            shared.append("".join(t.text or "" for t in si.iter("{%s}t" % ns["m"])))
    styles = ET.fromstring(z.read("xl/styles.xml"))
    codes = {int(f.get("numFmtId")): f.get("formatCode") for f in styles.iter("{%s}numFmt" % ns["m"])}
    xfs = [int(x.get("numFmtId", "0")) for x in styles.find("m:cellXfs", ns).findall("m:xf", ns)]
    sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    table = {}
    for row in sheet.iter("{%s}row" % ns["m"]):
        r = int(row.get("r")) - 1
        for c in row.findall("m:c", ns):
            t = c.get("t", "n")
            v = c.find("m:v", ns)
            if t == "inlineStr":
                cell = ["text", unescape("".join(x.text or "" for x in c.iter("{%s}t" % ns["m"])))]
            elif t == "s":
                cell = ["text", shared[int(v.text)]]
            elif t == "str":
                cell = ["text", v.text or ""]
            elif t == "b":
                cell = ["bool", v.text == "1"]
            else:
                fmt = codes.get(xfs[int(c.get("s", "0"))], "")
                if fmt and re.search(r"[ymdhs]", fmt):
                    cell = ["date", excel_date(float(v.text), 0), fmt]
                else:
                    cell = ["number", float(v.text)]
            table.setdefault(r, {})[col_index(c.get("r"))] = cell
    nrows = max(table) + 1 if table else 0
    ncols = max((max(cols) + 1 for cols in table.values()), default=0)
    last = nrows if count is None else min(nrows, first + count)
    rows = [[table.get(r, {}).get(c, ["empty", None]) for c in range(ncols)] for r in range(first, last)]
    return {"nrows": nrows, "ncols": ncols, "warnings": [], "rows": rows}


def read_csv(path, first, count):
    data = open(path, "rb").read()
    bom = data.startswith(b"\xef\xbb\xbf")
    text = data.decode("utf-8-sig")
    table = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    ncols = max((len(r) for r in table), default=0)
    last = len(table) if count is None else min(len(table), first + count)
    rows = [[["text", v] for v in r] for r in table[first:last]]
    return {"nrows": len(table), "ncols": ncols, "bom": bom, "warnings": [], "rows": rows}


def read_openpyxl(path, first, count):
    import openpyxl
    sheet = openpyxl.load_workbook(path, data_only=False).worksheets[0]
    rows = []
    for row in sheet.iter_rows():
        cells = []
        for c in row:
            if c.value is None:
                cells.append(["empty", None])
            elif c.data_type == "s":
                cells.append(["s", unescape(c.value)])
            else:
                cells.append([c.data_type, c.value if c.data_type in "nfb" else str(c.value)])
        rows.append(cells)
    last = len(rows) if count is None else min(len(rows), first + count)
    ncols = max((len(r) for r in rows), default=0)
    return {"nrows": len(rows), "ncols": ncols, "warnings": [], "rows": rows[first:last]}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    first = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    count = int(sys.argv[4]) if len(sys.argv) > 4 else None
    result = {"xls": read_xls, "xlsx": read_xlsx, "csv": read_csv, "openpyxl": read_openpyxl}[kind](path, first, count)
    sys.stdout.write(json.dumps(result, ensure_ascii=False))


if __name__ == "__main__":
    main()
