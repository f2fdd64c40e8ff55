#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests: its data, its log and its
# Unix socket all in one folder, no TCP port (listen_addresses is empty).
#
#   scripts/pg-test-cluster.sh start DIR   creates DIR/data, starts the server,
#                                          prints the libpq conninfo
#   scripts/pg-test-cluster.sh start-tls DIR
#                                          the same, and TLS on 127.0.0.1 at a
#                                          free port: a CA and the server's
#                                          certificate (for localhost and
#                                          127.0.0.1) made in DIR/tls (and
#                                          other-ca.crt, a CA that signed
#                                          nothing of it); prints the socket's
#                                          conninfo, then a second line, the
#                                          TLS one (verify-full). 127.0.0.2 at
#                                          the same port takes plain TCP.
#   scripts/pg-test-cluster.sh stop DIR    stops it (immediately) and removes DIR
#
# The owner (the user running the server) logs in without a password on the
# socket (and, with TLS, over hostssl from 127.0.0.1): the tests use it as an
# archive's owner. Every other role needs its SCRAM password.
#
# The server refuses to run as root, so as root it runs as the postgres user
# (or nobody), which owns DIR.
set -euo pipefail

bindir=${QUELLMARK_PG_BINDIR:-/usr/lib/postgresql/15/bin}
cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "用法: $0 start|start-tls|stop 文件夹" >&2
  exit 2
fi

as_owner=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  if id postgres >/dev/null 2>&1; then owner=postgres; else owner=nobody; fi
  as_owner=(runuser -u "$owner" --)
fi

tls=0
[ "$cmd" = start-tls ] && { tls=1; cmd=start; }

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
  {
    echo "local all $owner trust"
    echo "local all all scram-sha-256"
  } >"$dir/data/pg_hba.conf"
  listen="listen_addresses=''"
  extra=()
  if [ "$tls" = 1 ]; then
    tlsdir="$dir/tls"
    mkdir -p "$tlsdir"
    (
      cd "$tlsdir"
      openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quellmark test CA" \
        -keyout ca.key -out ca.crt >/dev/null 2>&1
      openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr >/dev/null 2>&1
      printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >san.ext
      openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext \
        -out server.crt >/dev/null 2>&1
      # A second CA that signed nothing of this server's.
      openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Another CA" -keyout other-ca.key -out other-ca.crt >/dev/null 2>&1
      chmod 600 server.key ca.key other-ca.key
    )
    [ "$(id -u)" -eq 0 ] && chown -R "$owner" "$tlsdir"
    # 127.0.0.2 (also this machine) stands for a server elsewhere on the
    # network that is reached without TLS: what the program warns of. The
    # client comes from 127.0.0.1 either way, so plain TCP is let in too.
    {
      echo "hostssl all $owner 127.0.0.1/32 trust"
      echo "hostssl all all 127.0.0.1/32 scram-sha-256"
      echo "hostnossl all $owner 127.0.0.1/32 trust"
      echo "hostnossl all all 127.0.0.1/32 scram-sha-256"
    } >>"$dir/data/pg_hba.conf"
    listen="listen_addresses=127.0.0.1,127.0.0.2"
    extra=(-c ssl=on -c "ssl_cert_file=$tlsdir/server.crt" -c "ssl_key_file=$tlsdir/server.key")
  fi
  # A port nobody listens on now (other clusters may run beside this one):
  # asked of the kernel, then tried; another server taking it first makes the
  # start fail, and the next port is tried.
  started=0
  for attempt in 1 2 3 4 5; do
    if [ -n "${QUELLMARK_PG_PORT:-}" ]; then
      port=$QUELLMARK_PG_PORT
    elif [ "$tls" = 1 ]; then
      port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    else
      port=5432
    fi
    if "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir -p $port -c $listen -c fsync=on -c max_connections=200 ${extra[*]}" start >/dev/null; then
      started=1
      break
    fi
    [ "$tls" = 1 ] && [ -z "${QUELLMARK_PG_PORT:-}" ] || break
  done
  if [ "$started" != 1 ]; then
    cat "$dir/server.log" >&2
    exit 1
  fi
  echo "host=$dir port=$port dbname=postgres user=$owner"
  if [ "$tls" = 1 ]; then
    echo "host=localhost hostaddr=127.0.0.1 port=$port dbname=postgres user=$owner sslmode=verify-full sslrootcert=$tlsdir/ca.crt"
  fi
  ;;
stop)
  if [ -d "$dir/data" ]; then
    "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "用法: $0 start|start-tls|stop 文件夹" >&2
  exit 2
  ;;
esac
