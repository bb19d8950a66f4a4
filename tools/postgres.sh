#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the database tests: a fresh initdb in a
# temporary directory, listening on 127.0.0.1 only, trust authentication for
# one user, no Unix socket.
#   tools/postgres.sh start   starts it and writes its connection, as shell
#                             exports, to $QUORVANTA_PG_STATE/env
#   tools/postgres.sh stop    stops it and removes its files (safe to run
#                             when nothing is running)
# QUORVANTA_PG_STATE defaults to .postgres in the repository root. PostgreSQL
# refuses to run as root, so as root the server runs as the user postgres
# (created when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
state=${QUORVANTA_PG_STATE:-$PWD/.postgres}
user=quorvanta
dbname=quorvanta

# Debian keeps the server binaries out of the PATH.
bindir() {
  if command -v initdb >/dev/null 2>&1; then
    dirname "$(readlink -f "$(command -v initdb)")"
    return
  fi
  local dir
  dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$dir" ]; then
    echo "postgres.sh: no PostgreSQL server found (initdb)" >&2
    exit 1
  fi
  echo "$dir"
}

as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
  if [ -f "$state/env" ]; then
    echo "postgres.sh: already running ($state/env); stop it first" >&2
    exit 1
  fi
  local bin data port
  # Whatever fails on the way leaves nothing running.
  trap stop EXIT
  bin=$(bindir)
  if [ "$(id -u)" = 0 ] && ! id postgres >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin postgres
  fi
  mkdir -p "$state"
  data=$(mktemp -d /tmp/quorvanta-pg.XXXXXX)
  echo "$data" >"$state/data"
  if [ "$(id -u)" = 0 ]; then chown postgres "$data"; fi
  as_owner "$bin/initdb" --pgdata="$data/cluster" --username="$user" \
    --auth=trust --encoding=UTF8 --no-locale >"$data/initdb.log" 2>&1 || {
    cat "$data/initdb.log" >&2
    exit 1
  }
  # A port that is free now may be taken before the server binds it: try
  # the next one then.
  for port in $(seq $((55432 + RANDOM % 1000)) $((56432 + RANDOM % 1000))); do
    port_in_use "$port" && continue
    if as_owner "$bin/pg_ctl" --pgdata="$data/cluster" --log="$data/server.log" \
      --wait --timeout=60 \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='' -c fsync=off" \
      start >/dev/null; then
      as_owner "$bin/createdb" --host=127.0.0.1 --port="$port" \
        --username="$user" "$dbname"
      cat >"$state/env" <<ENV
export QUORVANTA_PG_HOST=127.0.0.1
export QUORVANTA_PG_PORT=$port
export QUORVANTA_PG_USER=$user
export QUORVANTA_PG_DBNAME=$dbname
ENV
      echo "postgres.sh: PostgreSQL on 127.0.0.1:$port, database $dbname, user $user"
      trap - EXIT
      return
    fi
    grep -q "could not bind\|already in use" "$data/server.log" 2>/dev/null || {
      cat "$data/server.log" >&2
      exit 1
    }
  done
  echo "postgres.sh: no free port" >&2
  exit 1
}

stop() {
  [ -f "$state/data" ] || return 0
  local data
  data=$(cat "$state/data")
  if [ -d "$data/cluster" ]; then
    as_owner "$(bindir)/pg_ctl" --pgdata="$data/cluster" --mode=fast \
      --wait stop >/dev/null 2>&1 || true
  fi
  case "$data" in
    /tmp/quorvanta-pg.*) rm -rf "$data" ;;
  esac
  rm -rf "$state"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: tools/postgres.sh start|stop" >&2
    exit 2
    ;;
esac
