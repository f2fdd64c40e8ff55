#!/usr/bin/env python3
"""quellmark-db on a terminal (a pseudo-terminal of the test's own): init and
passwd ask for the password without showing it, twice, and refuse two that
differ; from a pipe they read the first line as before. copy, import and
export and backup show their progress on a terminal and none into a pipe; a backup
names its missing pictures in one line (every one with --verbose); copy
reports in Chinese.

    test_terminal.py BUILD_DIR
"""
import os
import pty
import select
import sqlite3
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
tool = os.path.join(build, "quellmark-db")
failures = []


def on_terminal(args, answers, timeout=90):
    """Runs the tool on a pseudo-terminal; each answer is typed once the
    output so far ends with a prompt. Returns (status, everything shown)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["QT_QPA_PLATFORM"] = "offscreen"
        os.environ["LC_ALL"] = "C.UTF-8"
        os.execv(tool, [tool] + args)
    shown = b""
    pending = list(answers)
    answered_at = 0  # how much had been shown when the last answer was typed
    deadline = time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        # A new prompt since the last answer (the program flushes what was
        # typed ahead when it turns the echo off, so never type ahead).
        if pending and len(shown) > answered_at and shown.endswith(b": "):
            os.write(fd, pending.pop(0).encode() + b"\n")
            answered_at = len(shown)
    else:
        # Still running at the deadline (waiting for an answer it never got):
        # ended, and the run fails with what it showed.
        os.kill(pid, 9)
        shown += b"\n<no end within %d s; answers left: %d>" % (timeout, len(pending))
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), shown.decode("utf-8", "replace")


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


with tempfile.TemporaryDirectory() as work:
    # init: typed twice, never shown; the account logs in with it.
    db = os.path.join(work, "a", "Data.mdb")
    rc, shown = on_terminal(["init", db], ["Sécret-口令1", "Sécret-口令1"])
    check("init on a terminal", rc == 0, f"status {rc}: {shown}")
    check("init asks twice", shown.count("请再输入一次") == 1, shown)
    check("init shows no password", "口令1" not in shown, shown)
    check("init prints no generated password", "初始密码" not in shown, shown)
    if os.path.exists(db):
        stored = sqlite3.connect(db).execute("select 密码 from 系统管理员 where 用户名 = 'admin'").fetchone()[0]
        check("the password is stored hashed", stored.startswith("$argon2id$"), stored)

    # Two that differ: nothing is created.
    db2 = os.path.join(work, "b", "Data.mdb")
    rc, shown = on_terminal(["init", db2], ["first-1", "second-2"])
    check("init with two different passwords fails", rc == 1, f"status {rc}: {shown}")
    check("init says why", "两次输入的密码不一致" in shown, shown)
    check("init with two different passwords writes no file", not os.path.exists(db2))

    # Enter alone: a generated one, shown once (nothing asked twice).
    db3 = os.path.join(work, "c", "Data.mdb")
    rc, shown = on_terminal(["init", db3], [""])
    check("init with Enter", rc == 0, f"status {rc}: {shown}")
    check("init with Enter shows the generated password", "初始密码" in shown, shown)
    check("init with Enter asks once", "请再输入一次" not in shown, shown)

    # From a pipe: the first line, as scripts give it.
    db4 = os.path.join(work, "d", "Data.mdb")
    p = subprocess.run([tool, "init", db4], input="piped-pw\n", capture_output=True, text=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    check("init from a pipe", p.returncode == 0 and os.path.exists(db4), p.stderr)

    # passwd on a terminal: the same manners.
    rc, shown = on_terminal(["passwd", "admin", db], ["new-口令2", "new-口令2"])
    check("passwd on a terminal", rc == 0, f"status {rc}: {shown}")
    check("passwd shows no password", "口令2" not in shown, shown)
    rc, shown = on_terminal(["passwd", "admin", db], ["x-1", "x-2"])
    check("passwd with two different passwords fails", rc == 1 and "不一致" in shown, f"status {rc}: {shown}")

    # The progress: on a terminal, lines written over with \r and ended;
    # into a pipe, none.
    demo = os.path.join(work, "demo", "Data.mdb")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
    p = subprocess.run([tool, "init", "--demo", "--farmers", "300", demo], input="x\n", capture_output=True, text=True, env=env)
    check("demo archive", p.returncode == 0, p.stderr)
    # A demo long enough to show how far it is: on a terminal, not into a pipe.
    big = os.path.join(work, "big", "Data.mdb")
    p = subprocess.run([tool, "init", "--demo", "--farmers", "6000", big], input="x\n", capture_output=True, text=True, env=env)
    check("a long demo into a pipe shows no progress", p.returncode == 0 and "\r" not in p.stderr + p.stdout and "农户 " not in p.stderr,
          repr(p.stderr[:200]))
    os.remove(big)
    rc, shown = on_terminal(["init", "--demo", "--farmers", "6000", big], ["", ""])
    check("a long demo on a terminal shows its progress, ended by a line break", rc == 0 and "\r农户 6000/6000 户\r\n" in shown,
          repr(shown[-200:]))
    csv = os.path.join(work, "all.csv")
    rc, shown = on_terminal(["export", demo, csv], [])
    check("export on a terminal", rc == 0, shown)
    check("export shows its progress", "\r导出 300/300 户" in shown, repr(shown[-200:]))
    os.remove(csv)
    p = subprocess.run([tool, "export", demo, csv], capture_output=True, text=True, env=env)
    check("export into a pipe", p.returncode == 0, p.stderr)
    check("export into a pipe shows no progress", "\r" not in p.stderr + p.stdout and "导出 " not in p.stderr, repr(p.stderr))

    target = os.path.join(work, "copy", "Data.mdb")
    os.makedirs(os.path.dirname(target))
    rc, shown = on_terminal(["copy", demo, target], [])
    check("copy on a terminal", rc == 0, shown)
    check("copy shows its progress", "\r复制 " in shown and "个表" in shown, repr(shown[:300]))
    check("copy reports in Chinese", "农户详细资料:300 行,校验和 " in shown and " rows" not in shown, shown)
    target2 = os.path.join(work, "copy", "Data2.mdb")
    p = subprocess.run([tool, "copy", demo, target2], capture_output=True, text=True, env=env)
    check("copy into a pipe shows no progress", p.returncode == 0 and "\r" not in p.stderr + p.stdout, repr(p.stderr))

    fresh = os.path.join(work, "fresh", "Data.mdb")
    subprocess.run([tool, "init", fresh], input="x\n", capture_output=True, text=True, env=env)
    rc, shown = on_terminal(["import", "--create-departments", fresh, csv], [])
    check("import on a terminal", rc == 0, shown)
    check("import shows its progress", "\r导入 " in shown and "%" in shown, repr(shown[:300]))

    # Missing pictures: one line with the count; --verbose lists each.
    con = sqlite3.connect(demo)
    missing = con.execute("select count(*) from 农户详细资料 where coalesce(照片路径, '') <> ''").fetchone()[0]
    con.close()
    folder = os.path.dirname(demo)
    p = subprocess.run([tool, "backup", folder, os.path.join(work, "one.bak")], capture_output=True, text=True, env=env)
    lines = [l for l in p.stdout.splitlines() if "照片文件找不到" in l]
    listed = [l for l in p.stdout.splitlines() if l.startswith("  ")]
    check("backup", p.returncode == 0, p.stderr)
    check("backup sums up the missing pictures in one line",
          missing > 0 and len(lines) == 1 and f"有 {missing} 个照片文件找不到" in lines[0] and not listed, p.stdout)
    p = subprocess.run([tool, "backup", "--verbose", folder, os.path.join(work, "two.bak")], capture_output=True, text=True, env=env)
    listed = [l for l in p.stdout.splitlines() if l.startswith("  ")]
    check("backup --verbose lists each missing picture", p.returncode == 0 and len(listed) == missing, p.stdout)
    check("backup into a pipe shows no progress", "\r" not in p.stderr + p.stdout and "复制 " not in p.stderr, repr(p.stderr))

    # The automatic backups: the copy's progress, and at the second the
    # compression of the first with its own; into a pipe none.
    rc, shown = on_terminal(["backup", folder], [])
    check("backup on a terminal", rc == 0, shown)
    check("backup shows its progress", "\r复制 100%\r\n" in shown, repr(shown[:300]))
    def changed():
        time.sleep(1.1)  # the next backup has a name of its own
        later = time.time() + 5
        os.utime(demo, (later, later))  # written after the newest backup: it has changed
    changed()
    rc, shown = on_terminal(["backup", folder], [])
    check("the second automatic backup compresses the first, showing it",
          rc == 0 and "\r压缩 100%" in shown and "已压缩较早的自动备份" in shown and ".bak.zst" in shown, repr(shown))
    changed()
    p = subprocess.run([tool, "backup", folder], capture_output=True, text=True, env=env)
    check("an automatic backup into a pipe shows no progress",
          p.returncode == 0 and "已压缩较早的自动备份" in p.stdout and "\r" not in p.stderr + p.stdout, repr(p.stderr + p.stdout))

for f in failures:
    print("FAIL:", f)
if not failures:
    print("quellmark-db on a terminal: all checks passed")
sys.exit(1 if failures else 0)
