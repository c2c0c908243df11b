#!/usr/bin/env bash
# Whole-process timing of tamro against sox's OKI ADPCM coder and against a
# plain getc/putc copy, on a speech VOC of at least SIZE_MB (default 20) MB.
# The runs are interleaved, ROUNDS (default 5) of each; the best time counts.
#
#   bench/converter.sh BINDIR
set -euo pipefail
bindir=$(cd "${1:?usage: converter.sh BINDIR}" && pwd)
size_mb=${SIZE_MB:-20}
rounds=${ROUNDS:-5}
for tool in espeak-ng sox "$bindir/tamro" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "converter.sh: $tool not found" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy with getc/putc: the floor of any byte-by-byte stream program.
cat >"$work/copy.c" <<'C'
#include <stdio.h>
int main(int argc, char **argv) {
  FILE *in = fopen(argv[1], "rb"), *out = fopen(argv[2], "wb");
  int c;
  if (!in || !out) return 1;
  while ((c = getc(in)) != EOF) putc(c, out);
  return fclose(out) != 0;
}
C
${CC:-cc} -O2 -o "$work/copy" "$work/copy.c"

espeak-ng -w "$work/speech.wav" "Thank you for calling the Kovra voice modem. Please leave your \
message after the tone, and we will call you back as soon as we can. Press one to record, two to \
hear our message, or three to go on. Goodbye, and have a nice day."
# One VOC block holds at most 16 MB (24-bit length), so the big file is the
# speech once in a type 1 block and then again in type 2 blocks.
sox "$work/speech.wav" -r 9615 -c 1 -b 8 -e unsigned-integer "$work/one.voc"
sox "$work/one.voc" -t raw "$work/one.raw"
n=$(stat -c %s "$work/one.raw")
repeats=$(( size_mb * 1048576 / n + 1 ))
# le24 N: the escapes of N as three little-endian bytes, for printf.
le24() { printf '\\x%02x\\x%02x\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) $(( $1 >> 16 )); }
{
  head -c 26 "$work/one.voc"
  printf "\\x01$(le24 $(( n + 2 )))\\x98\\x00"
  cat "$work/one.raw"
  for ((i = 1; i < repeats; i++)); do printf "\\x02$(le24 "$n")"; cat "$work/one.raw"; done
  printf '\0'
} >"$work/big.voc"
in_bytes=$(stat -c %s "$work/big.voc")
"$bindir/tamro" 2 "$work/big.voc" "$work/big.dat" >/dev/null
sox "$work/big.voc" -e oki-adpcm "$work/big.vox"
echo "input: $work/big.voc, $in_bytes bytes ($(( in_bytes / 9615 )) s of speech)"

declare -A best rss
# run NAME COMMAND...: one timed run (wall clock to the microsecond); keeps
# the best time and the peak RSS.
run() {
  local name=$1 start end secs kb; shift
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  secs=$(awk "BEGIN{printf \"%.4f\", $end - $start}")
  read -r kb <"$work/time"
  if [[ -z ${best[$name]:-} ]] || awk "BEGIN{exit !($secs < ${best[$name]})}"; then best[$name]=$secs; fi
  rss[$name]=$kb
}
for ((r = 0; r < rounds; r++)); do
  run tamro_enc3 "$bindir/tamro" 2 "$work/big.voc" "$work/o.dat"
  run tamro_enc2 "$bindir/tamro" 1 "$work/big.voc" "$work/o.dat"
  run sox_enc sox "$work/big.voc" -e oki-adpcm "$work/o.vox"
  run tamro_dec3 "$bindir/tamro" 0 "$work/big.dat" "$work/o.voc"
  run sox_dec sox -t vox -r 9615 "$work/big.vox" -b 8 -e unsigned-integer "$work/o2.voc"
  run copy "$work/copy" "$work/big.voc" "$work/o.copy"
done

ratio() { awk "BEGIN{printf \"%.3f\", $1 / ($2 > 0 ? $2 : 0.001)}"; }
printf '%-11s %8s %10s\n' run seconds peak_kB
for n in tamro_enc3 tamro_enc2 sox_enc tamro_dec3 sox_dec copy; do
  printf '%-11s %8s %10s\n' "$n" "${best[$n]}" "${rss[$n]}"
done
echo "encode 3-bit / sox OKI encode: $(ratio "${best[tamro_enc3]}" "${best[sox_enc]}")  (goal <= 0.2)"
echo "encode 2-bit / sox OKI encode: $(ratio "${best[tamro_enc2]}" "${best[sox_enc]}")"
echo "decode 3-bit / sox OKI decode: $(ratio "${best[tamro_dec3]}" "${best[sox_dec]}")  (goal <= 0.25)"
echo "encode 3-bit / getc-putc copy: $(ratio "${best[tamro_enc3]}" "${best[copy]}")"
echo "decode 3-bit / getc-putc copy: $(ratio "${best[tamro_dec3]}" "${best[copy]}")"
echo "peak RSS of tamro: encode ${rss[tamro_enc3]} kB, decode ${rss[tamro_dec3]} kB (goal < 8192 kB)"
