#!/usr/bin/env bash
# CPU time that voicedemo spends per second of voice, playing and recording
# through modemsim at the real voice rate (goal: at most 1% of one core), and
# the delay from a caller's key reaching the port to the end of sending.
#
#   bench/demo_cpu.sh BINDIR        (SECONDS_OF_VOICE=N to change the length)
#   PROFILE=usr5637 bench/demo_cpu.sh BINDIR   (a modem family of modemsim's:
#   voicedemo --modem PROFILE; the 8-bit PCM families at 8000 bytes/s, the
#   conversions included)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bindir=$(cd "${1:?usage: bench/demo_cpu.sh BINDIR}" && pwd)
secs=${SECONDS_OF_VOICE:-20}
profile=${PROFILE:-kovra}
# Voice bytes a second on the line: 3-bit codes on kovra, 8-bit PCM elsewhere.
rate=3606
[ "$profile" = kovra ] || rate=8000
work=$(mktemp -d /tmp/demo-cpu-XXXXXX)
sim="" demo=""
cleanup() {
  for p in $demo $sim; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir heard
cp "$root"/samples/{greet.dat,caller.dat} .

# voice FILE SRC SECONDS: a voice file of that length, SRC's speech repeated.
voice() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
out, src, secs = sys.argv[1], sys.argv[2], float(sys.argv[3])
data = open(src, 'rb').read()[16:]
need = int(secs * 3606)
body = (data * (need // len(data) + 1))[:need]
open(out, 'wb').write(b'Kovra\x02' + bytes(4) + b'\x02' + bytes(5) + body)
PY
}
# The greeting outlasts the key.
voice greet1.dat "$root/samples/greet1.dat" $((secs + 10))
voice long.dat "$root/samples/caller.dat" "$secs"

# cpu PID: CPU seconds of a running (single-threaded) process, from the
# scheduler's nanosecond count, or from the clock ticks of user + system time.
cpu() {
  if [ -r "/proc/$1/schedstat" ]; then
    awk '{ printf "%.4f", $1 / 1e9 }' "/proc/$1/schedstat"
  else
    awk -v t="$(getconf CLK_TCK)" '{ printf "%.4f", ($14 + $15) / t }' "/proc/$1/stat"
  fi
}

# call NAME CALLER-LINES...: one call at the real rate; the demo is stopped at
# the keyboard part. Leaves its CPU seconds in NAME.cpu, and NAME.log,
# NAME.out. Runs in this shell, so that the cleanup knows the processes.
call() {
  local name=$1; shift
  local args=()
  for line in "$@"; do args+=(--caller "$line"); done
  rm -f modem
  "$bindir/modemsim" --profile "$profile" --link "$work/modem" --out "$work/heard" --log "$work/$name.log" "${args[@]}" \
    >"$work/$name.sim" 2>&1 &
  sim=$!
  for _ in $(seq 200); do [ -e modem ] && break; sleep 0.02; done
  mkfifo "keys.$name"
  exec 3<>"keys.$name"  # held open: no end of input, no ESC
  FOSSIL_PORT1=$work/modem "$bindir/voicedemo" --modem "$profile" <"keys.$name" >"$work/$name.out" 2>&1 &
  demo=$!
  local limit=$(( $(date +%s) + secs * 3 + 30 ))
  until grep -q "to generate the DTMF code" "$name.out"; do
    if ! kill -0 "$demo" 2>/dev/null || [ "$(date +%s)" -gt "$limit" ]; then
      echo "demo_cpu: the $name call did not reach the keyboard part" >&2
      cat "$name.out" "$name.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  cpu "$demo" >"$name.cpu"
  awk -v t="$(getconf CLK_TCK)" '{ printf "user %.2f s, system %.2f s", $14 / t, $15 / t }' "/proc/$demo/stat" >"$name.split"
  awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$demo/status" >"$name.wakes"
  kill -TERM "$demo"
  wait "$demo" || true
  exec 3>&-
  demo=""
  wait "$sim" || true
  sim=""
}

# Playing: the greeting plays at the real rate until the caller presses 3.
call play "press 3 in tx 1 after ${secs}s"
play_cpu=$(cat play.cpu)
played=$(grep -o 'transmission 1 ended: [0-9]*' play.log | grep -o '[0-9]*$')
# Recording: key 1 at once, then the caller speaks for $secs seconds.
call rec "press 1 in tx 1 after 300b" "speak long.dat"
rec_cpu=$(cat rec.cpu)
recorded=$(grep -o 'end of reception 1 after [0-9]*' rec.log | grep -o '[0-9]*$')

report() {  # report LABEL CPU BYTES NAME
  awk -v l="$1" -v c="$2" -v b="$3" -v r="$rate" -v sp="$(cat "$4.split")" -v w="$(cat "$4.wakes")" 'BEGIN {
    s = b / r
    printf "%-10s %.1f s of voice, %.4f s CPU (%s): %.3f%% of a core; %d sleeps, %.0f a second\n",
           l, s, c, sp, 100 * c / s, w, w / s }'
}
report playing: "$play_cpu" "$played" play
report recording: "$rec_cpu" "$recorded" rec
echo "(each figure includes the start of the program and the greeting up to the key)"

# Key event to the end of sending, from modemsim's transcript: the bytes that
# still arrived after the key left modemsim, and the time to the DLE ETX.
echo "key event to the end of sending (modemsim's transcript of the playing call):"
grep -E "caller presses key 3|transmission 1 ended" play.log | sed 's/^/  /'
awk '/caller presses key 3/ { t = substr($2, 1, length($2) - 1) + 0; for (i = 1; i <= NF; i++) if ($i == "bytes") k = $(i - 1) }
     /DLE ETX: transmission 1 ended/ { e = substr($2, 1, length($2) - 1) + 0; for (i = 1; i <= NF; i++) if ($i == "data") n = $(i - 1) }
     END { printf "  %d data bytes reached the modem after the key, DLE ETX %.0f ms after it\n", n - k, 1000 * (e - t) }' play.log
# Voice the caller still hears after the key: what had reached the modem by
# the DLE ETX beyond what it had played when the key came.
awk -v r="$rate" '/caller presses key 3/ { for (i = 1; i <= NF; i++) if ($i == "s,") p = $(i - 1) + 0 }
     /DLE ETX: transmission 1 ended/ { for (i = 1; i <= NF; i++) if ($i == "data") n = $(i - 1) }
     END { printf "  about %.2f s of voice after the key (%s, %d bytes/s)\n", n / r - p, "'"$profile"'", r }' play.log

# Ctrl-C during the greeting: the voice the line still plays after it, from
# the signal to the modem's OK after its last byte (the transcript's times
# count from modemsim's start, taken here as the moment it was started).
rm -f modem
start=$(date +%s.%N)
"$bindir/modemsim" --profile "$profile" --link "$work/modem" --log "$work/int.log" --press 3:2:1s >/dev/null 2>&1 &
sim=$!
for _ in $(seq 200); do [ -e modem ] && break; sleep 0.02; done
mkfifo keys.int
exec 3<>keys.int
FOSSIL_PORT1=$work/modem "$bindir/voicedemo" --modem "$profile" <keys.int >int.out 2>&1 &
demo=$!
sleep 3
sent=$(date +%s.%N)
kill -INT "$demo"
sleep 1.5
kill -TERM "$demo" 2>/dev/null || true
wait "$demo" 2>/dev/null || true
exec 3>&-
demo=""
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
sim=""
awk -v s="$start" -v i="$sent" '/transmission 1 ended/ { getline; t = substr($2, 1, length($2) - 1) + 0
       printf "Ctrl-C during the greeting: the line played %.2f s more (to the OK after the last byte)\n", t - (i - s); exit }' int.log

# The same with the program's own system calls: after the read that brings the
# key in, only bytes that were already handed over (the driver's transmit
# buffer) may still be written before DLE ETX.
# (Measured on kovra: on the PCM families the modemsim transcript above tells.)
if [ "$profile" = kovra ] && command -v strace >/dev/null; then
  call_traced() {
    rm -f modem heard/*
    "$bindir/modemsim" --profile "$profile" --fast --link "$work/modem" --out "$work/heard" --log "$work/trace.log" \
      --caller "press 3 in tx 1 after 20000b" >/dev/null 2>&1 &
    sim=$!
    for _ in $(seq 200); do [ -e modem ] && break; sleep 0.02; done
    FOSSIL_PORT1=$work/modem strace -o "$work/trace" -s 65536 -e trace=read,write -xx "$bindir/voicedemo" --modem "$profile" </dev/null >/dev/null 2>&1 || true
    wait "$sim" || true
    sim=""
  }
  call_traced
  python3 - "$work/trace" <<'PY'
import re, sys
calls = []
for line in open(sys.argv[1]):
    m = re.match(r'(read|write)\((\d+), "((?:[^"\\]|\\.)*)"', line)
    r = re.search(r'= (-?\d+)', line)
    if not m or not r or int(r.group(1)) <= 0:
        continue
    data = bytes(int(h, 16) for h in re.findall(r'\\x([0-9a-f]{2})', m.group(3)))[:int(r.group(1))]
    calls.append((m.group(1), int(m.group(2)), data))
port = max((fd for op, fd, d in calls if op == 'write' and fd > 2), default=None)
seen = None
for i, (op, fd, d) in enumerate(calls):
    if fd == port and op == 'read' and b'\x103' in d:
        seen = i
        break
if seen is None:
    print("  strace: the key was not seen during the send"); sys.exit()
after = 0
for op, fd, d in calls[seen + 1:]:
    if fd == port and op == 'write':
        end = d.find(b'\x10\x03')
        after += len(d if end < 0 else d[:end])
        if end >= 0:
            break
print(f"  strace (--fast): {after} bytes written to the port after the read that brought DLE '3', "
      "then DLE ETX; the driver's transmit buffer holds at most 256")
PY
fi
