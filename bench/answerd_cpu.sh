#!/usr/bin/env bash
# answerd's CPU cost at the real rate through modemsim: waiting for a call
# (goal: at most 0.1 % of a core, and no wake-up at all: 0 a second) and one
# whole call (greeting, beep, message).
#
#   bench/answerd_cpu.sh BINDIR     (IDLE_SECONDS=N for the idle stretch, default 60;
#                                    PROFILE=kovra|usr5637|cx930xx, default kovra)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bindir=$(cd "${1:?usage: bench/answerd_cpu.sh BINDIR}" && pwd)
idle=${IDLE_SECONDS:-60}
profile=${PROFILE:-kovra}
work=$(mktemp -d /tmp/answerd-cpu-XXXXXX)
sim="" ad=""
cleanup() {
  for p in $ad $sim; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# CPU seconds of a process and all its threads so far, from the scheduler's
# nanosecond counts (finer than the clock ticks of /proc/PID/stat).
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {printf "%.6f\n", ns / 1e9}'; }
# Times its threads were woken up so far: every switch into them, voluntary
# (a wait ended) or not.
wakeups() { cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ {n += $2} END {print n}'; }

# The call comes long after the line is opened: the first stretch is idle.
cat > script <<EOS
ring 4
call after $((idle + 10))s from 5551234 JOHN
speak $root/samples/caller.dat
EOS
"$bindir/modemsim" --profile "$profile" --link "$work/modem" --log sim.log --script script >/dev/null 2>sim.err &
sim=$!
for _ in $(seq 100); do [ -e "$work/modem" ] && break; sleep 0.05; done
/usr/bin/time -f '%U %S' -o time.txt "$bindir/answerd" --device "$work/modem" --spool "$work/spool" \
  --greeting "$root/samples/greet1.dat" --rings 2 --silence 2 run --calls 1 2>answerd.err &
ad=$!
sleep 2
pid=$(pgrep -P $ad)
c0=$(cpu $pid)
w0=$(wakeups $pid)
sleep "$idle"
c1=$(cpu $pid)
w1=$(wakeups $pid)
grep -q "\* ring 1" sim.log && { echo "the call came during the idle stretch" >&2; exit 1; }
t0=$(date +%s.%N)
wait $ad
ad=""
t1=$(date +%s.%N)
grep -h 'call from' answerd.err
wait $sim || true
sim=""
# The whole run's CPU, less what it had spent by the end of the idle stretch,
# is the call's (with the idle second or two before the first ring).
read -r user sys < time.txt
awk -v c1="$c1" -v c0="$c0" -v w0="$w0" -v w1="$w1" -v idle="$idle" -v u="$user" -v s="$sys" -v t0="$t0" -v t1="$t1" 'BEGIN {
  printf "idle: %.4f CPU s in %d s = %.4f %% of a core\n", c1 - c0, idle, (c1 - c0) / idle * 100
  printf "idle: %d wake-ups in %d s = %.3f a second (goal 0)\n", w1 - w0, idle, (w1 - w0) / idle
  printf "call: %.3f CPU s in %.1f s (greeting, beep, message) = %.2f %% of a core\n", u + s - c1, t1 - t0,
         (u + s - c1) / (t1 - t0) * 100 }'
