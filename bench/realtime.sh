#!/usr/bin/env bash
# The real-time goals of the serial driver, measured through modemsim at the
# real voice rate (3606 bytes a second of 3-bit voice), no --fast anywhere:
#   - voice that still reaches the modem after the caller's key (goal 0.4 s;
#     modemsim's own buffer holds up to 1024 bytes, 0.28 s, so the driver's
#     share is the bytes that arrived after the key: goal 0.1 s);
#   - voice after Ctrl-C, 2 s into the final playback (goal 0.4 s);
#   - a key pressed in the last second of the greeting (goal: honoured);
#   - the same scripted call run again: transmission lengths (goal: they
#     differ by less than 0.2 s).
# CPU per second of voice is bench/demo_cpu.sh's.
#
#   bench/realtime.sh BINDIR        (RUNS=N repeats of the key call, default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bindir=$(cd "${1:?usage: bench/realtime.sh BINDIR}" && pwd)
runs=${RUNS:-3}
work=$(mktemp -d /tmp/realtime-XXXXXX)
sim="" demo=""
cleanup() {
  for p in $demo $sim; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
cp "$root"/samples/{greet1,greet,caller}.dat .
greet_s=$(python3 -c "import os; print((os.path.getsize('greet1.dat') - 16) / 3606)")

# start NAME CALLER-LINES...: modemsim and voicedemo for one call; keys from
# the fifo keys.NAME (fd 3 holds it open). Leaves $sim and $demo.
start() {
  local name=$1; shift
  local args=()
  for line in "$@"; do args+=(--caller "$line"); done
  rm -rf modem "heard.$name" test.dat
  mkdir "heard.$name"
  "$bindir/modemsim" --link "$work/modem" --out "$work/heard.$name" --log "$work/$name.log" "${args[@]}" \
    >"$work/$name.sim" 2>&1 &
  sim=$!
  for _ in $(seq 200); do [ -e modem ] && break; sleep 0.02; done
  mkfifo "keys.$name"
  exec 3<>"keys.$name"
  FOSSIL_PORT1=$work/modem "$bindir/voicedemo" <"keys.$name" >"$work/$name.out" 2>"$work/$name.err" &
  demo=$!
}
# wait_for FILE TEXT: until FILE holds TEXT (30 s at most).
wait_for() {
  for _ in $(seq 3000); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.01; done
  echo "realtime: no \"$2\" in $1" >&2
  cat "$1" >&2
  exit 1
}
finish() {
  wait "$demo" || true
  demo=""
  exec 3>&-
  wait "$sim" || true
  sim=""
}
# txlen NAME N: data bytes of transmission N.
txlen() { grep -o "transmission $2 ended: [0-9]*" "$1.log" | grep -o '[0-9]*$'; }

echo "key 3 s into the ${greet_s%.*} s greeting, $runs runs:"
lens=()
for i in $(seq "$runs"); do
  start "key$i" "press 3 in tx 1 after 3s"
  wait_for "key$i.out" "to generate the DTMF code"
  printf '\033' >&3
  finish
  n=$(txlen "key$i" 1)
  lens+=("$n")
  awk -v n="$n" '/caller presses key 3/ {
      for (i = 1; i <= NF; i++) { if ($i == "s,") t = $(i - 1); if ($i == "bytes") k = $(i - 1) }
      printf "  run %d: %.3f s of greeting reached the modem after the key (%d bytes after it, %.3f s: the driver'"'"'s share)\n",
             '"$i"', n / 3606 - t, n - k, (n - k) / 3606 }' "key$i.log"
  if grep -q "goes on sending after XOFF" "key$i.log"; then echo "  run $i: modemsim warned of XOFF overshoot"; fi
done
printf '%s\n' "${lens[@]}" | awk 'NR == 1 { lo = hi = $1 } { if ($1 < lo) lo = $1; if ($1 > hi) hi = $1 }
  END { printf "  the same call %d times: transmission lengths differ by %.3f s at most\n", NR, (hi - lo) / 3606 }'

echo "Ctrl-C 2 s into the final playback:"
start brk "press 1 in tx 1 after 300ms" "speak caller.dat" "stop q"
wait_for brk.out "to generate the DTMF code"
printf '\033' >&3
wait_for brk.log "(transmission 2:"
t0=$(date +%s.%N)
sleep 2
kill -INT "$demo"
t1=$(date +%s.%N)
finish
n=$(txlen brk 2)
awk -v n="$n" -v t="$(echo "$t1 - $t0" | bc -l)" 'BEGIN {
  printf "  %.3f s of the playback reached the modem after the break (%.2f s of %.2f s played)\n", n / 3606 - t, n / 3606, 16976 / 3606 }'

echo "a key in the last second of the greeting:"
for before in 0.9 0.6 0.4 0.3 0.1; do
  when=$(echo "$greet_s - $before" | bc -l)
  start "last$before" "press 3 in tx 1 after ${when}s"
  # Honoured: the keyboard part comes. Missed: the greeting starts again.
  for _ in $(seq 3000); do
    grep -q "to generate the DTMF code" "last$before.out" && break
    grep -qF "(transmission 2:" "last$before.log" && ! grep -q "DTMF code had been" "last$before.out" && break
    sleep 0.01
  done
  if grep -q "3 DTMF code had been detected" "last$before.out"; then r=honoured; else r="missed: the greeting started again"; fi
  kill -TERM "$demo"
  finish
  echo "  pressed $before s before the end: $r"
done
