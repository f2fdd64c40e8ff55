#!/usr/bin/env python3
"""Ledgers as cooperative offices keep them, for the import's tests.

ledgers.py FOLDER [lostcells]

Writes into FOLDER one workbook or CSV file per ledger (openpyxl; .xls by
LibreOffice from them when soffice is installed; CSV in GB18030 as
spreadsheets in China save it). The test names what each should give.
"""
import datetime
import os
import shutil
import subprocess
import sys

import openpyxl

HEADER = ['农户编号', '隶属部门', '姓名', '身份证号', '出生日期', '家庭人口', '承包土地(亩)', '村', '组']
TITLE = '某某信用社农户信用档案登记表'

# Valid identity numbers (check digits right).
ID1 = '341221196103021234'
ID2 = '11010519491231002X'
ID3 = '341225196609294809'


def ids(n):
    """n valid 18-digit identity numbers of digits only."""
    weights = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2]
    out = []
    i = 100
    while len(out) < n:
        body = '34122119700101%03d' % i
        i += 1
        check = '10X98765432'[sum(int(d) * w for d, w in zip(body, weights)) % 11]
        if check != 'X':  # all digits: a spreadsheet can make a number of it
            out.append(body + check)
    return out


def save(wb, folder, name):
    wb.save(os.path.join(folder, name))


def titled(folder):
    """A merged title, a line of notes, the header in row 3, a blank row, a total row."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = '农户档案'
    ws.append([TITLE])
    ws.merge_cells('A1:I1')
    ws.append(['填表单位:某某信用社', None, None, None, '填表日期:2020年1月'])
    ws.append(HEADER)
    people = ids(5)
    for i in range(5):
        ws.append(['T%03d' % (i + 1), '信贷一部', '农户%d' % i, people[i], datetime.date(1970, 1, 1 + i), 3 + i, 5.5, '东村', '一组'])
        if i == 2:
            ws.append([])
    ws.append(['合计', None, None, None, None, '=SUM(F4:F9)', 27.5])
    save(wb, folder, 'titled.xlsx')


def merged(folder):
    """A two-row header (the single columns merged down, 家庭情况 and 住址 across);
    隶属部门 and 村 merged down the rows of each."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = 'Sheet1'
    ws.append([TITLE])
    ws.merge_cells('A1:I1')
    ws.append(HEADER[:5] + ['家庭情况', None, '住址', None])
    ws.append([None] * 5 + HEADER[5:])
    for col in 'ABCDE':
        ws.merge_cells('%s2:%s3' % (col, col))
    ws.merge_cells('F2:G2')
    ws.merge_cells('H2:I2')
    people = ids(6)
    depts = ['信贷一部'] * 3 + ['信贷二部'] * 3
    for i in range(6):
        ws.append(['M%03d' % (i + 1), depts[i] if i % 3 == 0 else None, '户%d' % i, people[i], None, 4, None,
                   '西村' if i == 0 else None, '二组'])
    ws.merge_cells('B4:B6')
    ws.merge_cells('B7:B9')
    ws.merge_cells('H4:H7')
    save(wb, folder, 'merged.xlsx')


def cover(folder):
    """A cover sheet of notes first; the farmers on the second sheet."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = '说明'
    ws.append(['本表由各信贷组填写,每季度报送一次。'])
    ws.append(['联系人:王五'])
    data = wb.create_sheet('农户')
    data.append(HEADER)
    for i, who in enumerate(ids(3)):
        data.append(['C%03d' % (i + 1), '信贷二部', '户%d' % i, who, '1980-05-0%d' % (i + 1), '2', '3', '南村', '三组'])
    save(wb, folder, 'cover.xlsx')


def id_numbers(folder):
    """IDs typed into General cells: numbers. An old 15-digit ID survives as a number; 18 digits do not."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(HEADER)
    ws.append([7, '信贷一部', '数字编号', ID1, None, 3])                       # 农户编号 7 as a number, ID as text
    ws.append(['N002', '信贷一部', '十八位数字', int(ID1), None, 3])          # 341221196103021234 as a number
    ws.append(['N003', '信贷一部', '科学计数', 3.4122019600301101e17, None, 3])
    ws.append(['N004', '信贷一部', '十五位', 341221610302123, None, 3])       # an old 15-digit ID: exact
    ws.append(['N005', '信贷一部', '文本', ID3, None, 3])
    ws.append([3412211961030212345, '信贷一部', '编号过长的数字', ID2, None, 3])  # a number as 农户编号: digits lost
    save(wb, folder, 'idnumbers.xlsx')


def lost_cells(folder):
    """身份证号 and 合同编号 typed into General cells (numbers); one 农户编号 too, and an old 15-digit ID."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = '台账'
    ws.append([TITLE])
    ws.merge_cells('A1:F1')
    ws.append(['农户编号', '隶属部门', '姓名', '身份证号', '合同编号', '家庭人口'])
    ws.append(['L001', '信贷一部', '新户一', int(ID1), 3412210100010001, 3])      # both numbers: digits lost
    ws.append(['L002', '信贷一部', '新户二', ID3, 'HT-L002', 4])                   # as text
    ws.append(['U001', '信贷一部', '老户', 3.4122019600301101e17, 'HT-U001-2', 5])  # an update; the ID as Excel stores it
    ws.append([3412211961030212345, '信贷一部', '编号是数字', ID2, 'HT-X', 2])       # 农户编号 lost: always refused
    ws.append(['L003', '信贷一部', '十五位', 341221610302123, None, 2])              # 15 digits: exact
    save(wb, folder, 'lostcells.xlsx')


def dates(folder):
    """出生日期 as a real date, as text, as 20200105 (a number and a text), and days that never were."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(HEADER)
    people = ids(6)
    ws.append(['D001', '信贷一部', '真日期', people[0], datetime.date(1975, 3, 9)])
    ws.append(['D002', '信贷一部', '文本日期', people[1], '1975-3-10'])
    ws.append(['D003', '信贷一部', '八位数字', people[2], 19750311])
    ws.append(['D004', '信贷一部', '八位文本', people[3], '19750312'])
    ws.append(['D005', '信贷一部', '没有的日', people[4], 19750230])
    ws.append(['D006', '信贷一部', '没有的月', people[5], '19751301'])
    save(wb, folder, 'dates.xlsx')


def numbers_as_text(folder):
    """Quantities stored as text (a green triangle in the spreadsheet) beside real numbers."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(HEADER + ['年龄', '收入(元)1'])
    people = ids(4)
    ws.append(['Q001', '信贷一部', '文本数', people[0], None, '7', '13.5', None, None, '56', '47866'])
    ws.append(['Q002', '信贷一部', '数字', people[1], None, 7, 13.5, None, None, 56, 47866])
    ws.append(['Q003', '信贷一部', '汉字', people[2], None, '七', None, None, None, '五十六'])
    ws.append(['Q004', '信贷一部', '带单位', people[3], None, 7, None, None, None, 56, '47866元'])
    save(wb, folder, 'numbertext.xlsx')


def blank_and_notes(folder):
    """Blank rows inside, a total row in another column, who made the list at the bottom."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for _ in range(3):
        ws.append([])
    ws.append(['序号说明:本表共两页'])
    ws.append(HEADER)
    people = ids(4)
    for i in range(4):
        ws.append(['B%03d' % (i + 1), '信贷二部', '户%d' % i, people[i]])
        ws.append([])
        ws.append([])
    ws.append([None, None, '总 计', None, None, 20])
    ws.append(['制表人:李四'])
    save(wb, folder, 'blanknotes.xlsx')


def csv_rows(people):
    rows = [[TITLE, '', '', '', ''], HEADER]
    for i, who in enumerate(people):
        rows.append(['G%03d' % (i + 1), '信贷一部', '户%d' % i, who, '1966-09-29', '5', '2.5', '北村', '四组'])
    return rows


def write_csv(path, rows, encoding, bom=b''):
    text = '\r\n'.join(','.join(r) for r in rows) + '\r\n'
    with open(path, 'wb') as f:
        f.write(bom + text.encode(encoding))


def csv_files(folder):
    people = ids(4)
    write_csv(os.path.join(folder, 'gb18030.csv'), csv_rows(people), 'gb18030')
    write_csv(os.path.join(folder, 'gb18030bom.csv'), csv_rows(people), 'gb18030', b'\x84\x31\x95\x33')
    # Saved again by a spreadsheet after the IDs became numbers.
    rows = csv_rows(people)
    for r in rows[2:]:
        r[3] = '%.5E' % float(r[3])
    write_csv(os.path.join(folder, 'scientific.csv'), rows, 'gb18030')
    # For LibreOffice to make an .xls of: plain digits, which it turns into numbers.
    write_csv(os.path.join(folder, 'forxls.csv'), csv_rows(people), 'utf-8')


def soffice(folder, source, infilter=None):
    exe = shutil.which('soffice')
    if not exe:
        return
    profile = 'file://' + os.path.join(folder, '.lo-profile')
    cmd = [exe, '-env:UserInstallation=' + profile, '--headless', '--convert-to', 'xls', '--outdir', folder]
    if infilter:
        cmd.append('--infilter=' + infilter)
    subprocess.run(cmd + [os.path.join(folder, source)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=180)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    if sys.argv[2:] == ['lostcells']:  # that ledger alone, as .xlsx
        lost_cells(folder)
        return
    titled(folder)
    merged(folder)
    cover(folder)
    id_numbers(folder)
    lost_cells(folder)
    dates(folder)
    numbers_as_text(folder)
    blank_and_notes(folder)
    csv_files(folder)
    soffice(folder, 'merged.xlsx')
    soffice(folder, 'lostcells.xlsx')
    soffice(folder, 'forxls.csv', 'CSV:44,34,76')


if __name__ == '__main__':
    main()
