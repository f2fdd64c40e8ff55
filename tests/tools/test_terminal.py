#!/usr/bin/env python3
"""quellmark-db on a terminal (a pseudo-terminal of the test's own): init and
passwd ask for the password without showing it, twice, and refuse two that
differ; from a pipe they read the first line as before.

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


def on_terminal(args, answers, timeout=30):
    """Runs the tool on a pseudo-terminal; each answer is typed once the
    output so far ends with a prompt. Returns (status, everything shown)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["QT_QPA_PLATFORM"] = "offscreen"
        os.environ["LC_ALL"] = "C.UTF-8"
        os.execv(tool, [tool] + args)
    shown = b""
    pending = list(answers)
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
        if pending and shown.rstrip().endswith(": ".encode().strip()) and shown.endswith(b": "):
            os.write(fd, pending.pop(0).encode() + b"\n")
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

for f in failures:
    print("FAIL:", f)
if not failures:
    print("quellmark-db on a terminal: all checks passed")
sys.exit(1 if failures else 0)
