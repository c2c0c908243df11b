#!/usr/bin/env bash
# answerd web on a spool of 100000 calls: the time to the first page, an old
# page (keyset paging), the JSON of the whole log; then its idle CPU (goal:
# nothing at all) and memory, and the memory after the requests.
#
#   bench/answerd_web.sh BINDIR     (CALLS=N, default 100000; IDLE_SECONDS=N, default 30)
set -euo pipefail
bindir=$(cd "${1:?usage: bench/answerd_web.sh BINDIR}" && pwd)
calls=${CALLS:-100000}
idle=${IDLE_SECONDS:-30}
work=$(mktemp -d /tmp/answerd-web-XXXXXX)
web=""
cleanup() {
  [ -n "$web" ] && kill "$web" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir spool

cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {printf "%.6f\n", ns / 1e9}'; }
rss() { awk '/^VmRSS/ {print $2}' /proc/"$1"/status; }
# Wake-ups (context switches) of all its threads so far.
switches() { cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ {n += $2} END {print n}'; }

start() {
  "$bindir/answerd" --spool "$work/spool" web --listen 127.0.0.1:0 2>web.err &
  web=$!
  for _ in $(seq 200); do grep -q 'on http://' web.err 2>/dev/null && break; sleep 0.05; done
  url=$(sed -n 's/.* on \(http:[^ ]*\).*/\1/p' web.err | tail -1)
}
# The first start makes the log; then the calls go in through SQLite.
start
kill "$web"; wait "$web" || true
sqlite3 spool/calls.db "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $calls)
  INSERT INTO calls (started, number, name, action, seconds, message)
  SELECT strftime('%Y-%m-%dT%H:%M:%S+00:00', 1700000000 + i * 600, 'unixepoch'), printf('555%07d', i),
         'CALLER ' || i, CASE i % 4 WHEN 0 THEN 'message' WHEN 1 THEN 'missed' WHEN 2 THEN 'allowed' ELSE 'blocked' END,
         i % 90, CASE i % 4 WHEN 0 THEN printf('messages/m%d.wav', i) END FROM n;"
echo "spool: $(sqlite3 spool/calls.db 'SELECT count(*) FROM calls') calls"
start
rss0=$(rss "$web")
timed() { curl -s -o /dev/null -w "%{http_code} %{size_download} bytes in %{time_total} s" "$1"; }
echo "first page (/):         $(timed "$url")"
echo "first page again:       $(timed "$url")"
echo "a page 90000 calls back: $(timed "$url?before=10000")"
echo "/calls.json (every call): $(timed "${url}calls.json")"
rss1=$(rss "$web")
sleep 6  # the browsers' keep-alive connections close after 5 s
c0=$(cpu "$web") s0=$(switches "$web")
sleep "$idle"
c1=$(cpu "$web") s1=$(switches "$web")
awk -v c0="$c0" -v c1="$c1" -v s0="$s0" -v s1="$s1" -v idle="$idle" -v r0="$rss0" -v r1="$rss1" -v r2="$(rss "$web")" 'BEGIN {
  printf "idle: %.6f CPU s in %d s = %.5f %% of a core, %d wake-ups\n", c1 - c0, idle, (c1 - c0) / idle * 100, s1 - s0
  printf "memory (RSS): %d kB at the start, %d kB after the requests, %d kB idle\n", r0, r1, r2 }'
