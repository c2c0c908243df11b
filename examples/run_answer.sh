#!/usr/bin/env bash
# Runs the answer example through calls on modemsim and checks each outcome:
#   plain    the caller lets the greeting play, says the sample message and
#            goes quiet: the message file holds exactly what the caller said;
#   key      the caller presses 5 during the greeting: the greeting stops
#            there and the message is still recorded whole;
#   hangup   the caller hangs up during the greeting: nothing is recorded;
#   and on each modem family (kovra, usr5637, cx930xx) a call that rings with
#   caller ID: answered after two rings, the caller ID shown, a key during
#   the greeting, the message recorded (converted on the PCM modems).
#
#   examples/run_answer.sh ANSWER MODEMSIM SAMPLES_DIR
set -euo pipefail
answer=$1 modemsim=$2 samples=$3
work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "run_answer: $1: $2" >&2; tail -20 "$work/$1.log" >&2 || true; exit 1; }

# call NAME CALLER_LINE...: one call, the example's output in $work/NAME.out.
# SIM_OPTIONS and ANSWER_OPTIONS add options to modemsim and to the example.
call() {
  local name=$1
  shift
  local args=()
  for line in "$@"; do args+=(--caller "$line"); done
  # shellcheck disable=SC2086
  "$modemsim" --fast --link "$work/modem" --log "$work/$name.log" ${SIM_OPTIONS:-} "${args[@]}" \
    >"$work/$name.sim" 2>&1 &
  sim=$!
  for _ in $(seq 200); do
    [ -e "$work/modem" ] && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.05
  done
  [ -e "$work/modem" ] || fail "$name" "modemsim did not start: $(cat "$work/$name.sim")"
  # shellcheck disable=SC2086
  FOSSIL_PORT0=$work/modem timeout -s TERM 60 "$answer" ${ANSWER_OPTIONS:---rings 0} "$samples/greet1.dat" "$work/$name.dat" \
    >"$work/$name.out" || fail "$name" "answer ended with status $?"
  wait "$sim" || fail "$name" "modemsim ended with status $?"
  sim=
  rm -f "$work/modem"
  cat "$work/$name.out"
}

# The recording's header is the library's own (compression byte 0); the voice
# data after it is the caller's, byte for byte.
recorded_whole() {
  [ "$(head -c 5 "$work/$1.dat")" = Kovra ] || fail "$1" "no voice file header"
  cmp -s <(tail -c +17 "$work/$1.dat") <(tail -c +17 "$samples/caller.dat") ||
    fail "$1" "the recording differs from what the caller said"
}

call plain "speak $samples/caller.dat" "stop q"
recorded_whole plain
grep -q "played .* to its end" "$work/plain.out" || fail plain "the greeting was not played whole"

call key "press 5 in tx 1 after 2000b" "speak $samples/caller.dat" "stop q"
recorded_whole key
grep -q "the caller pressed 5" "$work/key.out" || fail key "the key was not reported"
! grep -q "to its end" "$work/key.out" || fail key "the greeting went on after the key"

call hangup "hangup in tx 1 after 2000b"
grep -q "hung up" "$work/hangup.out" || fail hangup "the hang-up was not noticed"
[ ! -e "$work/hangup.dat" ] || fail hangup "a message was recorded after the caller hung up"

# One ringing call a family. On the PCM modems the message is the caller's
# speech converted twice (to 8000 Hz PCM by the modem, back by the library):
# a voice file of at least the size of what the caller said; a modem whose
# silence detection is on by default adds up to 5.5 s of quiet (3606 bytes
# a second) before it reports the end.
caller_bytes=$(($(stat -c %s "$samples/caller.dat") - 16))
for profile in kovra usr5637 cx930xx; do
  SIM_OPTIONS="--profile $profile --ring 4 --cid 5551234,JOHN" ANSWER_OPTIONS="--modem auto --rings 2" \
    call "$profile" "press 5 after 1s" "speak $samples/caller.dat" "stop q"
  grep -q "modem $profile" "$work/$profile.out" || fail "$profile" "the modem was not identified"
  grep -q "ring 2" "$work/$profile.out" || fail "$profile" "the rings were not counted"
  grep -q "call from 5551234 JOHN" "$work/$profile.out" || fail "$profile" "no caller ID"
  grep -q "the caller pressed 5" "$work/$profile.out" || fail "$profile" "the key was not reported"
  [ "$(head -c 5 "$work/$profile.dat")" = Kovra ] || fail "$profile" "no voice file header"
  got=$(($(stat -c %s "$work/$profile.dat") - 16))
  [ $((got * 100 / caller_bytes)) -ge 98 ] && [ "$got" -le $((caller_bytes + 55 * 3606 / 10)) ] ||
    fail "$profile" "recorded $got bytes of voice, the caller said $caller_bytes"
done

echo "run_answer: whole greeting, key during the greeting, hang-up, a ringing call on each family: all as expected"
