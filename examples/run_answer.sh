#!/usr/bin/env bash
# Runs the answer example through one call on modemsim: the caller lets the
# greeting play, says the sample message and goes quiet. Checks that the
# message file holds exactly what the caller said.
#
#   examples/run_answer.sh ANSWER MODEMSIM SAMPLES_DIR
set -euo pipefail
answer=$1 modemsim=$2 samples=$3
work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT

"$modemsim" --fast --link "$work/modem" --log "$work/modemsim.log" \
  --caller "speak $samples/caller.dat" --caller "stop q" >"$work/modemsim.out" 2>&1 &
sim=$!
for _ in $(seq 200); do
  [ -e "$work/modem" ] && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.05
done
[ -e "$work/modem" ] || { echo "run_answer: modemsim did not start" >&2; cat "$work/modemsim.out" >&2; exit 1; }

FOSSIL_PORT0=$work/modem timeout -s TERM 60 "$answer" "$samples/greet1.dat" "$work/message.dat"
wait "$sim"
sim=

# The recording's header is the library's own (compression byte 0); the voice
# data after it is the caller's, byte for byte.
if ! cmp <(tail -c +17 "$work/message.dat") <(tail -c +17 "$samples/caller.dat"); then
  echo "run_answer: the recording differs from what the caller said" >&2
  tail -20 "$work/modemsim.log" >&2
  exit 1
fi
[ "$(head -c 5 "$work/message.dat")" = Kovra ] || { echo "run_answer: no voice file header" >&2; exit 1; }
echo "run_answer: the message was recorded whole"
