#!/usr/bin/env bash
# A throwaway ClickHouse cluster for the database tests: three servers on
# 127.0.0.1, one shard each, every one with its own config, data, tmp and
# log directories under one temporary folder and its own ports, and a
# cluster `quorvanta` listing the three, so that a Distributed table
# spreads its rows over them.
#   tools/clickhouse.sh start   starts it and writes its connection, as
#                               shell exports, to $QUORVANTA_CH_STATE/env
#   tools/clickhouse.sh stop    stops the servers (SIGTERM, then waits) and
#                               removes their files (safe to run when
#                               nothing is running)
# QUORVANTA_CH_STATE (the env file, the PIDs and where the servers' files
# are) defaults to .clickhouse in the repository root. As root the servers
# run as the user clickhouse (created when missing), as the Debian package
# runs its own, so that no server of the tests holds root's rights.
set -euo pipefail
cd "$(dirname "$0")/.."
state=${QUORVANTA_CH_STATE:-$PWD/.clickhouse}
cluster=quorvanta
nodes="1 2 3"
data=""

server_binary() {
  local bin
  for bin in clickhouse-server /usr/sbin/clickhouse-server /usr/bin/clickhouse-server; do
    if command -v "$bin" >/dev/null 2>&1; then
      command -v "$bin"
      return
    fi
  done
  echo "clickhouse.sh: no ClickHouse server found (clickhouse-server)" >&2
  exit 1
}

# setpriv execs the server itself (runuser would stay as its parent), so
# that the PID kept is the server's.
owner=()
if [ "$(id -u)" = 0 ]; then
  owner=(setpriv --reuid=clickhouse --regid=clickhouse --init-groups --)
fi

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# n distinct ports free now, from a random start.
free_ports() {
  local wanted=$1 port ports=()
  for port in $(seq $((40000 + RANDOM % 15000)) 59999); do
    port_in_use "$port" && continue
    ports+=("$port")
    [ "${#ports[@]}" -eq "$wanted" ] && break
  done
  [ "${#ports[@]}" -eq "$wanted" ] || {
    echo "clickhouse.sh: no free ports" >&2
    exit 1
  }
  echo "${ports[@]}"
}

# The config of node $1 with tcp, http and interserver ports $2 $3 $4; the
# cluster's tcp ports are in $tcp_ports. Times are UTC, so that DateTime
# columns read as R's POSIXct in UTC; the caches are small, since the
# tests' tables are.
write_config() {
  local node=$1 tcp=$2 http=$3 inter=$4 dir="$data/node$1" shards="" p
  for p in $tcp_ports; do
    shards="$shards
      <shard><replica><host>127.0.0.1</host><port>$p</port></replica></shard>"
  done
  cat >"$dir/config.xml" <<XML
<?xml version="1.0"?>
<yandex>
  <logger>
    <level>warning</level>
    <log>$dir/log/server.log</log>
    <errorlog>$dir/log/error.log</errorlog>
    <size>10M</size>
    <count>1</count>
  </logger>
  <listen_host>127.0.0.1</listen_host>
  <tcp_port>$tcp</tcp_port>
  <http_port>$http</http_port>
  <interserver_http_port>$inter</interserver_http_port>
  <interserver_http_host>127.0.0.1</interserver_http_host>
  <path>$dir/data/</path>
  <tmp_path>$dir/tmp/</tmp_path>
  <user_files_path>$dir/user_files/</user_files_path>
  <users_config>$dir/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <timezone>UTC</timezone>
  <mark_cache_size>268435456</mark_cache_size>
  <uncompressed_cache_size>268435456</uncompressed_cache_size>
  <max_concurrent_queries>50</max_concurrent_queries>
  <remote_servers>
    <$cluster>$shards
    </$cluster>
  </remote_servers>
</yandex>
XML
  cat >"$dir/users.xml" <<XML
<?xml version="1.0"?>
<yandex>
  <profiles>
    <default>
      <max_memory_usage>4000000000</max_memory_usage>
    </default>
  </profiles>
  <users>
    <default>
      <password></password>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </default>
  </users>
  <quotas><default></default></quotas>
</yandex>
XML
}

# Alive and not a zombie.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

running() {
  local pid=$1
  # The PID is ours only while it still runs our config.
  [ -n "$data" ] && alive "$pid" &&
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$data/node"
}

ping() {
  local http=$1
  (exec 3<>"/dev/tcp/127.0.0.1/$http" &&
    printf 'GET /ping HTTP/1.0\r\n\r\n' >&3 && grep -q "^Ok" <&3) 2>/dev/null
}

# Starts the three nodes on fresh ports; returns non-zero if one of them
# could not bind its ports (the caller tries others), exits on any other
# failure.
start_nodes() {
  local bin=$1 ports node i tcp http inter
  ports=($(free_ports 9))
  tcp_ports="${ports[0]} ${ports[1]} ${ports[2]}"
  : >"$state/pids"
  for node in $nodes; do
    i=$((node - 1))
    tcp=${ports[$i]}
    http=${ports[$((3 + i))]}
    inter=${ports[$((6 + i))]}
    rm -rf "$data/node$node"
    mkdir -p "$data/node$node"/{data,tmp,log,user_files}
    write_config "$node" "$tcp" "$http" "$inter"
    echo "$tcp $http" >"$data/node$node/ports"
  done
  if [ "$(id -u)" = 0 ]; then chown -R clickhouse "$data"; fi
  for node in $nodes; do
    # Its own session: a terminal's hangup or interrupt is not its stop.
    "${owner[@]}" setsid "$bin" --config-file="$data/node$node/config.xml" \
      </dev/null >"$data/node$node/log/stdout.log" 2>&1 &
    echo "$!" >>"$state/pids"
  done
  local pid deadline=$((SECONDS + 60)) up
  while :; do
    up=0
    for node in $nodes; do
      read -r tcp http <"$data/node$node/ports"
      ping "$http" && up=$((up + 1))
    done
    [ "$up" -eq 3 ] && return 0
    # Our children: their PIDs are not reused before we reap them.
    while read -r pid; do
      alive "$pid" && continue
      if grep -qs "Address already in use" "$data"/node*/log/*.log; then
        return 1
      fi
      cat "$data"/node*/log/stdout.log "$data"/node*/log/error.log >&2 2>/dev/null || true
      echo "clickhouse.sh: a server stopped while starting" >&2
      exit 1
    done <"$state/pids"
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "clickhouse.sh: the servers did not answer within 60 s" >&2
      exit 1
    fi
    sleep 0.1
  done
}

start() {
  if [ -f "$state/env" ]; then
    echo "clickhouse.sh: already running ($state/env); stop it first" >&2
    exit 1
  fi
  # Whatever fails on the way leaves nothing running.
  trap stop EXIT
  local bin attempt
  bin=$(server_binary)
  if [ "$(id -u)" = 0 ] && ! id clickhouse >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin clickhouse
  fi
  mkdir -p "$state"
  # Outside the checkout: the user clickhouse may not enter it.
  data=$(mktemp -d /tmp/quorvanta-ch.XXXXXX)
  echo "$data" >"$state/data"
  # Ports free when picked may be taken before a server binds them: then
  # everything starts again on others.
  for attempt in 1 2 3 4 5; do
    if start_nodes "$bin"; then
      local first_tcp first_http
      read -r first_tcp first_http <"$data/node1/ports"
      cat >"$state/env" <<ENV
export QUORVANTA_CH_HOST=127.0.0.1
export QUORVANTA_CH_PORT=$first_tcp
export QUORVANTA_CH_HTTP_PORT=$first_http
export QUORVANTA_CH_PORTS="$tcp_ports"
export QUORVANTA_CH_CLUSTER=$cluster
ENV
      echo "clickhouse.sh: cluster $cluster of 3 shards on 127.0.0.1, tcp ports $tcp_ports"
      trap - EXIT
      return
    fi
    stop_nodes
  done
  echo "clickhouse.sh: could not bind free ports" >&2
  exit 1
}

stop_nodes() {
  [ -f "$state/pids" ] || return 0
  local pid waited
  while read -r pid; do
    running "$pid" && kill -TERM "$pid" 2>/dev/null || true
  done <"$state/pids"
  while read -r pid; do
    waited=0
    while running "$pid" && [ "$waited" -lt 300 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    # Thirty seconds is more than a server of the tests takes to stop.
    if running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done <"$state/pids"
  rm -f "$state/pids"
}

stop() {
  [ -d "$state" ] || return 0
  [ -f "$state/data" ] && data=$(cat "$state/data")
  stop_nodes
  case "$data" in
    /tmp/quorvanta-ch.*) rm -rf "$data" ;;
  esac
  rm -rf "$state"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: tools/clickhouse.sh start|stop" >&2
    exit 2
    ;;
esac
