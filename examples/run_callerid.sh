#!/usr/bin/env bash
# The caller-ID example, in C or in Python, against modemsim: a ringing call
# with a caller ID on each modem family (usr5637 at the real rate, the others
# with --fast), then a caller who withholds the number. Each run must print
# the modem, the number and the name, and end with status 0.
#
#   examples/run_callerid.sh MODEMSIM PROGRAM [LIBRARY]
#
# PROGRAM is run as `PROGRAM DEVICE [LIBRARY]` (callerid or callerid.py).
set -uo pipefail
modemsim=${1:?usage: run_callerid.sh MODEMSIM PROGRAM [LIBRARY]}
program=${2:?usage: run_callerid.sh MODEMSIM PROGRAM [LIBRARY]}
library=${3:-}
work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "run_callerid: $*" >&2; [ -f "$work/sim.log" ] && tail -20 "$work/sim.log" >&2; exit 1; }

# call PROFILE RATE CID EXPECTED: one call; EXPECTED is the output, DEVICE
# standing for the line.
call() {
  local profile=$1 rate=$2 cid=$3 expected=$4 out status
  rm -f "$work/modem"
  "$modemsim" --profile "$profile" $rate --link "$work/modem" --ring 4 --cid "$cid" \
    --log "$work/sim.log" >"$work/sim.out" 2>&1 &
  sim=$!
  for _ in $(seq 200); do [ -e "$work/modem" ] && break; sleep 0.05; done
  [ -e "$work/modem" ] || fail "modemsim did not start: $(cat "$work/sim.out")"
  out=$(timeout -s TERM 60 "$program" "$work/modem" ${library:+"$library"} 2>"$work/err")
  status=$?
  wait "$sim"
  sim=
  [ $status -eq 0 ] || fail "$profile: $program ended with status $status: $(cat "$work/err")"
  [ "$out" = "${expected//DEVICE/$work/modem}" ] || fail "$profile: $program printed:
$out
instead of:
${expected//DEVICE/$work/modem}"
  echo "run_callerid: $profile ${rate:-(real rate)}: $(head -2 <<<"$out" | tail -1)"
}

call usr5637 "" "5551234,JOHN DOE" "call on DEVICE (usr5637 modem)
number: 5551234
name: JOHN DOE"
call cx930xx --fast "18005550199,ACME" "call on DEVICE (cx930xx modem)
number: 18005550199
name: ACME"
call kovra --fast "5557777,O'HARA" "call on DEVICE (kovra modem)
number: 5557777
name: O'HARA"
call usr5637 --fast "P,P" "call on DEVICE (usr5637 modem)
number: (withheld)
name: (withheld)"
