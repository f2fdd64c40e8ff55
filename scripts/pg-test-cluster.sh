#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests: its data, its log and its
# Unix socket all in one folder, no TCP port (listen_addresses is empty).
#
#   scripts/pg-test-cluster.sh start DIR   creates DIR/data, starts the server,
#                                          prints the libpq conninfo
#   scripts/pg-test-cluster.sh stop DIR    stops it (immediately) and removes DIR
#
# The server refuses to run as root, so as root it runs as the postgres user
# (or nobody), which owns DIR.
set -euo pipefail

bindir=${QUELLMARK_PG_BINDIR:-/usr/lib/postgresql/15/bin}
cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "用法: $0 start|stop 文件夹" >&2
  exit 2
fi

as_owner=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  if id postgres >/dev/null 2>&1; then owner=postgres; else owner=nobody; fi
  as_owner=(runuser -u "$owner" --)
fi

case "$cmd" in
start)
  if [ ! -x "$bindir/initdb" ]; then
    echo "找不到 PostgreSQL 服务器程序($bindir/initdb),请运行 scripts/deps.sh --test" >&2
    exit 1
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ "$(id -u)" -eq 0 ] && chown "$owner" "$dir"
  chmod 700 "$dir"
  "${as_owner[@]}" "$bindir/initdb" -D "$dir/data" -A trust -U "$owner" -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    exit 1
  }
  # Every role is trusted on the socket except one, which has to give a
  # password: the tests of where libpq finds it (~/.pgpass and its mode).
  { echo "local all quellmark_passworded scram-sha-256"; cat "$dir/data/pg_hba.conf"; } >"$dir/data/pg_hba.conf.new"
  mv "$dir/data/pg_hba.conf.new" "$dir/data/pg_hba.conf"
  [ "$(id -u)" -eq 0 ] && chown "$owner" "$dir/data/pg_hba.conf"
  port=${QUELLMARK_PG_PORT:-5432}
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-k $dir -p $port -c listen_addresses='' -c fsync=on -c max_connections=200" start >/dev/null || {
    cat "$dir/server.log" >&2
    exit 1
  }
  echo "host=$dir port=$port dbname=postgres user=$owner"
  ;;
stop)
  if [ -d "$dir/data" ]; then
    "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "用法: $0 start|stop 文件夹" >&2
  exit 2
  ;;
esac
