#!/usr/bin/env python3
"""Workbooks for the import tests, written as other programs write them.

fixtures.py KIND PATH [SHEET_XML]
"""
import datetime
import os
import sys
import zipfile

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'


def openpyxl_sample(path):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(['文字', '日期14', '自定义', '时间', '数', '假日期', '真假', '两字'])
    ws.append(['张三', datetime.date(2008, 3, 7), 45000, datetime.datetime(2020, 1, 2, 3, 4, 5), 12.5, 45000, True, '甲乙'])
    ws['B2'].number_format = 'mm-dd-yy'
    ws['C2'].number_format = 'yyyy"年"m"月"d"日"'
    ws['F2'].number_format = '"d"0.00;[Red]-0.00'
    ws['A4'] = '隔一行'
    wb.save(path)


def hand_written(path):
    z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
    z.writestr('xl/workbook.xml', '<workbook ' + NS + ' xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
               '<workbookPr date1904="1"/><sheets><sheet name="S" sheetId="1" r:id="rId7"/></sheets></workbook>')
    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="rId7" Type="x" Target="worksheets/data.xml"/></Relationships>')
    z.writestr('xl/sharedStrings.xml', '<sst ' + NS + '><si><t>农户编号</t></si><si><r><t>张</t></r><r><rPr><b/></rPr>'
               '<t xml:space="preserve">三 </t></r><rPh sb="0" eb="1"><t>zhang</t></rPh></si></sst>')
    z.writestr('xl/styles.xml', '<styleSheet ' + NS + '><numFmts count="1"><numFmt numFmtId="170" formatCode="yyyy/m/d"/></numFmts>'
               '<cellStyleXfs count="1"><xf numFmtId="170"/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="170"/></cellXfs></styleSheet>')
    z.writestr('xl/worksheets/data.xml', '<worksheet ' + NS + '><sheetData><row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>'
               '<row><c s="1"><v>0</v></c><c s="0"><v>0</v></c><c t="str"><f>A1</f><v>a_x0009_b</v></c></row></sheetData></worksheet>')
    z.close()


def sheet_only(path, sheet):
    z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
    z.writestr('xl/workbook.xml', '<workbook ' + NS + '><sheets><sheet name="S" sheetId="1"/></sheets></workbook>')
    if sheet is not None:
        z.writestr('xl/worksheets/sheet1.xml', sheet)
    z.close()


SHEETS = {
    'malformed': '<worksheet><sheetData><row r="1"><c t="inlineStr"><is><t>a</t></c></row>',
    'cell10mb': '<worksheet><sheetData><row r="1"><c t="inlineStr"><is><t>' + 'x' * (10 << 20) + '</t></is></c></row></sheetData></worksheet>',
    'bomb': '<worksheet><sheetData><row r="1"><c><v>' + os.urandom(10 << 20).hex(),
    'elements': '<worksheet><sheetData>' + '<x/>' * (50 << 20) + '</sheetData></worksheet>',
    'columns': '<worksheet><sheetData><row r="1">' + '<c t="b"><v>1</v></c>' * 1000000 + '</row></sheetData></worksheet>',
    'overlap': '<worksheet><sheetData><row r="1"><c t="inlineStr"><is><t>a</t></is></c></row>'
               '<row r="2"><c t="inlineStr"><is><t>b</t></is></c></row></sheetData>'
               '<mergeCells count="2"><mergeCell ref="A1:A2"/><mergeCell ref="A2:B2"/></mergeCells></worksheet>',
}


def zip64_bomb(path):
    """256 MB of elements in some 250 KB, its sizes 0xFFFFFFFF in both headers and no zip64 field to give
    the real ones: a reader that trusts the sizes sees nothing wrong."""
    import struct
    z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
    z.writestr('xl/workbook.xml', '<workbook ' + NS + '><sheets><sheet name="S" sheetId="1"/></sheets></workbook>')
    with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as f:
        f.write(b'<worksheet><sheetData>')
        chunk = b'<x/>' * (1 << 18)
        for _ in range(256):
            f.write(chunk)
        f.write(b'</sheetData></worksheet>')
    z.close()
    data = bytearray(open(path, 'rb').read())
    name = b'xl/worksheets/sheet1.xml'
    for sig, sizes_at, name_len_at, extra_len_at, header in ((b'PK\x03\x04', 18, 26, 28, 30), (b'PK\x01\x02', 20, 28, 30, 46)):
        at = data.find(sig)
        while at >= 0:
            n, e = struct.unpack_from('<HH', data, at + name_len_at)
            if data[at + header:at + header + n] == name:
                data[at + sizes_at:at + sizes_at + 8] = b'\xff' * 8
                # The zip64 field renamed: an unknown field, skipped by readers.
                extra = at + header + n
                end = extra + e
                while extra + 4 <= end:
                    tag, size = struct.unpack_from('<HH', data, extra)
                    if tag == 1:
                        data[extra:extra + 2] = b'\x99\x99'
                    extra += 4 + size
            at = data.find(sig, at + 4)
    open(path, 'wb').write(bytes(data))

if __name__ == '__main__':
    kind, path = sys.argv[1], sys.argv[2]
    if kind == 'openpyxl':
        openpyxl_sample(path)
    elif kind == 'hand':
        hand_written(path)
    elif kind == 'sheet':
        # The sheet's XML as the third argument.
        sheet_only(path, sys.argv[3])
    elif kind == 'zip64bomb':
        zip64_bomb(path)
    elif kind == 'nosheet':
        sheet_only(path, None)
    elif kind == 'lying':
        # The elements bomb with its central directory claiming a small inflated size.
        sheet_only(path, SHEETS['elements'])
        data = bytearray(open(path, 'rb').read())
        real = (len(SHEETS['elements'])).to_bytes(4, 'little')
        data = data.replace(real, (1000).to_bytes(4, 'little'))
        open(path, 'wb').write(bytes(data))
    else:
        sheet_only(path, SHEETS[kind])
