#!/usr/bin/env bash
# Whole-process timing of tamro against sox's OKI ADPCM coder and against a
# plain getc/putc copy, on a speech VOC of SIZE_MB (default 16) MB that sox
# writes itself: one type 1 block, kept under the 16 MB that its 24-bit block
# length holds. The runs are interleaved, ROUNDS (default 7) of each; the
# medians count, and each ratio is the median of the ratios within a round. The same samples in a hand-built type 9 block (the VOC 1.20
# sound block, 8-bit mono) show what that block type costs, where tamro takes
# it; so do the same samples in a WAV, and as 16-bit stereo at 44100 Hz, which
# tamro reads through libsndfile.
#
#   bench/converter.sh BINDIR
set -euo pipefail
bindir=$(cd "${1:?usage: converter.sh BINDIR}" && pwd)
size_mb=${SIZE_MB:-16}
rounds=${ROUNDS:-7}
for tool in espeak-ng sox "$bindir/tamro" "${CC:-cc}"; do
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
# timed COMMAND...: runs it, output discarded; prints its wall-clock seconds,
# its CPU seconds (user + system) and its peak RSS in kB.
cat >"$work/timed.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv) {
  struct timespec a, b;
  struct rusage ru;
  int status;
  pid_t pid;
  if (argc < 2) return 2;
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) return 2;
  clock_gettime(CLOCK_MONOTONIC, &b);
  printf("%.4f %.4f %ld\n", (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9,
         ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6,
         ru.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
C
${CC:-cc} -O2 -o "$work/timed" "$work/timed.c"

espeak-ng -w "$work/speech.wav" "Thank you for calling the Kovra voice modem. Please leave your \
message after the tone, and we will call you back as soon as we can. Press one to record, two to \
hear our message, or three to go on. Goodbye, and have a nice day."
sox -V1 "$work/speech.wav" -r 9615 -c 1 -b 8 -e unsigned-integer -t raw "$work/one.raw"
# The speech repeated to the size asked for, at most 16 MB less a little, so
# that the block length does not wrap.
samples=$(( size_mb * 1048576 ))
(( samples > 16777200 )) && samples=16777200
n=$(stat -c %s "$work/one.raw")
for ((i = 0; i < samples / n + 1; i++)); do cat "$work/one.raw"; done >"$work/big.raw"
truncate -s "$samples" "$work/big.raw"
sox -t raw -r 9615 -c 1 -b 8 -e unsigned-integer "$work/big.raw" "$work/big.voc"
in_bytes=$(stat -c %s "$work/big.voc")
"$bindir/tamro" 2 "$work/big.voc" "$work/big.dat" >/dev/null
sox "$work/big.voc" -e oki-adpcm "$work/big.vox"
echo "input: sox-written VOC, $in_bytes bytes ($(( in_bytes / 9615 )) s of speech)"

# le N BYTES: the escapes of N as little-endian bytes, for printf.
le() { local i; for ((i = 0; i < $2; i++)); do printf '\\x%02x' $(( ($1 >> (8 * i)) & 255 )); done; }
# The same samples in one type 9 block: rate 9615, 8 bits, mono, codec 0
# (unsigned PCM), four reserved bytes.
{
  head -c 26 "$work/big.voc"
  printf "\\x09$(le $(( samples + 12 )) 3)$(le 9615 4)\\x08\\x01\\x00\\x00\\x00\\x00\\x00\\x00"
  cat "$work/big.raw"
  printf '\0'
} >"$work/big9.voc"
type9=no
if "$bindir/tamro" 2 "$work/big9.voc" "$work/big9.dat" >/dev/null 2>&1 && cmp -s "$work/big.dat" "$work/big9.dat"; then
  type9=yes
else
  echo "type 9 block: this tamro does not convert it to the same codes; its runs are left out"
fi

# The same samples as a WAV (8-bit mono at 9615 Hz: read through libsndfile,
# nothing resampled), and as 16-bit stereo at 44100 Hz (mixed and resampled).
sox -t raw -r 9615 -c 1 -b 8 -e unsigned-integer "$work/big.raw" "$work/big.wav"
sox -t raw -r 9615 -c 1 -b 8 -e unsigned-integer "$work/big.raw" -r 44100 -c 2 -b 16 "$work/big44.wav"
wav=no
if "$bindir/tamro" 2 "$work/big.wav" "$work/bigw.dat" >/dev/null 2>&1 && cmp -s "$work/big.dat" "$work/bigw.dat"; then
  wav=yes
else
  echo "WAV: this tamro does not convert it to the same codes; its runs are left out"
fi

# Ten minutes of the speech as 16-bit stereo at 44100 Hz: tamro's any-audio
# path (mixed, resampled, encoded) against sox making the 9615 Hz 8-bit mono
# VOC that tamro takes, the same work up to the encoding.
head -c $(( 600 * 9615 )) "$work/big.raw" >"$work/ten.raw"
sox -t raw -r 9615 -c 1 -b 8 -e unsigned-integer "$work/ten.raw" -r 44100 -c 2 -b 16 "$work/ten44.wav"

declare -A times cpus rss
# run NAME COMMAND...: one timed run; keeps its wall-clock time, its CPU
# time (user + system) and the peak RSS.
run() {
  local name=$1 secs cpu kb; shift
  read -r secs cpu kb < <("$work/timed" "$@" || true)
  times[$name]="${times[$name]:-} $secs"
  cpus[$name]="${cpus[$name]:-} $cpu"
  rss[$name]=$kb
}
for ((r = 0; r < rounds; r++)); do
  run tamro_enc3 "$bindir/tamro" 2 "$work/big.voc" "$work/o.dat"
  run tamro_enc2 "$bindir/tamro" 1 "$work/big.voc" "$work/o.dat"
  [[ $type9 == yes ]] && run tamro_enc3_t9 "$bindir/tamro" 2 "$work/big9.voc" "$work/o.dat"
  [[ $wav == yes ]] && run tamro_enc3_wav "$bindir/tamro" 2 "$work/big.wav" "$work/o.dat"
  [[ $wav == yes ]] && run tamro_enc3_w44 "$bindir/tamro" 2 "$work/big44.wav" "$work/o.dat"
  run sox_enc sox "$work/big.voc" -e oki-adpcm "$work/o.vox"
  run tamro_dec3 "$bindir/tamro" 0 "$work/big.dat" "$work/o.voc"
  run sox_dec sox -t vox -r 9615 "$work/big.vox" -b 8 -e unsigned-integer "$work/o2.voc"
  run copy "$work/copy" "$work/big.voc" "$work/o.copy"
  run tamro_any10 "$bindir/tamro" 2 "$work/ten44.wav" "$work/o.dat"
  run sox_any10 sox "$work/ten44.wav" -r 9615 -c 1 -b 8 -e unsigned-integer "$work/o10.voc"
done

# The median and the range of a list of numbers.
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{t[NR]=$1} END{print (NR % 2) ? t[(NR+1)/2] : (t[NR/2] + t[NR/2+1]) / 2}'; }
range() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk 'NR==1{lo=$1} {hi=$1} END{print lo "-" hi}'; }
# ratio A B [cpu]: the median over the rounds of A's time / B's time in the
# same round, so that a slow spell of the machine counts for both.
ratio() {
  local -n t=times
  [[ ${3:-} == cpu ]] && local -n t=cpus
  paste <(tr ' ' '\n' <<<"${t[$1]}" | sed '/^$/d') <(tr ' ' '\n' <<<"${t[$2]}" | sed '/^$/d') |
    awk '{printf "%.4f\n", $1 / ($2 > 0 ? $2 : 0.001)}' | sort -g |
    awk '{t[NR]=$1} END{printf "%.3f", (NR % 2) ? t[(NR+1)/2] : (t[NR/2] + t[NR/2+1]) / 2}'
}
names=(tamro_enc3 tamro_enc2 sox_enc tamro_dec3 sox_dec copy)
[[ $type9 == yes ]] && names=(tamro_enc3 tamro_enc3_t9 tamro_enc2 sox_enc tamro_dec3 sox_dec copy)
[[ $wav == yes ]] && names+=(tamro_enc3_wav tamro_enc3_w44)
names+=(tamro_any10 sox_any10)
printf '%-14s %8s %16s %8s %10s\n' run median range cpu peak_kB
for n in "${names[@]}"; do
  printf '%-14s %8s %16s %8s %10s\n' "$n" "$(median "${times[$n]}")" "$(range "${times[$n]}")" \
    "$(median "${cpus[$n]}")" "${rss[$n]}"
done
echo "ratios, median of $rounds rounds (wall clock; CPU time):"
both() { echo "$(ratio "$1" "$2"); $(ratio "$1" "$2" cpu)"; }
echo "encode 3-bit / sox OKI encode: $(both tamro_enc3 sox_enc)  (goal <= 0.16)"
echo "encode 2-bit / sox OKI encode: $(both tamro_enc2 sox_enc)"
echo "decode 3-bit / sox OKI decode: $(both tamro_dec3 sox_dec)  (goal <= 0.25)"
echo "encode 3-bit / getc-putc copy: $(both tamro_enc3 copy)"
echo "decode 3-bit / getc-putc copy: $(both tamro_dec3 copy)"
if [[ $type9 == yes ]]; then
  echo "encode 3-bit, type 9 block / type 1 block: $(both tamro_enc3_t9 tamro_enc3)"
fi
if [[ $wav == yes ]]; then
  echo "encode 3-bit, WAV through libsndfile / VOC: $(both tamro_enc3_wav tamro_enc3)  (goal <= 2)"
  echo "encode 3-bit, 16-bit stereo 44100 Hz WAV / VOC: $(both tamro_enc3_w44 tamro_enc3)"
fi
echo "any audio, 10 min 44100 Hz stereo WAV to voice file / sox to 9615 Hz VOC: $(both tamro_any10 sox_any10)  (goal <= 1)"
echo "peak RSS of tamro: encode ${rss[tamro_enc3]} kB, decode ${rss[tamro_dec3]} kB (goal < 8192 kB)"
