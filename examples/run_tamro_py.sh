#!/usr/bin/env bash
# Runs examples/tamro.py against the shared library and checks it against the
# tamro program: a WAV (tamro's own, of a sample greeting) to 2-bit and 3-bit
# voice files and one back to VOC, byte for byte the same as tamro makes
# them, the summary line, and a refusal with tamro's reason and status 1.
#
#   run_tamro_py.sh LIBRARY TAMRO SAMPLES_DIR
set -euo pipefail
lib=$1 tamro=$2 samples=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "run_tamro_py: $*" >&2; exit 1; }
py() { python3 "$here/tamro.py" --library "$lib" "$@"; }

"$tamro" -r 22050 -b 16 w "$samples/greet.dat" "$work/greet.wav" >/dev/null
for type in 1 2; do
  py "$type" "$work/greet.wav" "$work/py$type.dat" >"$work/out$type"
  "$tamro" "$type" "$work/greet.wav" "$work/cli$type.dat" >/dev/null
  cmp "$work/py$type.dat" "$work/cli$type.dat" || fail "type $type differs from tamro's"
  grep -Eq "^$work/py$type.dat: [0-9]+ samples \([0-9.]+ s at 9615 Hz\) of $((type + 1))-bit codes, peak [0-9]+ of 127$" \
    "$work/out$type" || fail "type $type: summary: $(cat "$work/out$type")"
done
py 0 "$work/py2.dat" "$work/py.voc"
"$tamro" 0 "$work/py2.dat" "$work/cli.voc" >/dev/null
cmp "$work/py.voc" "$work/cli.voc" || fail "type 0 differs from tamro's"
echo "not sound" >"$work/text"
status=0
py 2 "$work/text" "$work/x.dat" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "a refused source: status $status"
grep -qx "tamro.py: $work/text: not a VOC file" "$work/err" || fail "a refused source says: $(cat "$work/err")"
echo "run_tamro_py: the Python example agrees with tamro"
