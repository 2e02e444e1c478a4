#!/usr/bin/env bash
# kelvara-cli eq beside sox and ffmpeg doing the same 31-band equalization, on one
# generated 5-minute stereo file, in one run. Prints × realtime for each, the ratios,
# and the gain each tool applies at all 31 band centres (from a set of sines), and
# exits non-zero when a goal is missed:
#   kelvara-cli eq to WAVE, standard resolution  >= 2 × ffmpeg firequalizer
#   kelvara-cli eq to WAVE, high resolution      >= 1 × ffmpeg firequalizer
#   MP3 -> eq -> MP3 (128 kbit/s)                >= 0.95 × the lame command alone on the same PCM
#   31 bands alternating +6/-6 dB: every centre within 1.0 dB of its setting (high)
#   one +6 dB band at 1 kHz, the others 0: the centres beside it within 0.5 dB of 0 (high)
# Needs the build (scripts/setup), sox with MP3 support, ffmpeg and lame.
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=${CLI:-build/bin/kelvara-cli}
for tool in sox ffmpeg lame python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare_cli: $tool is missing (apt-get install $tool)"; exit 2; }
done
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
SECS=300

CENTRES=(20 25 31.5 40 50 63 80 100 125 160 200 250 315 400 500 630 800 1000 1250 1600 2000 2500 3150 4000 5000 6300 8000 10000 12500 16000 20000)
# A curve as the three tools take it: kelvara's --curve, sox's equalizer effects and
# ffmpeg's gain entries. Gains: "alternate" (+6, -6, ...) or "one" (+6 dB at 1 kHz).
curve() {
  CURVE=""; SOXEQ=(); FFEQ=""
  for k in "${!CENTRES[@]}"; do
    if [ "$1" = alternate ]; then g=$(( k % 2 == 0 ? 6 : -6 )); else g=$(( k == 17 ? 6 : 0 )); fi
    CURVE+="${CURVE:+,}$g"
    SOXEQ+=(equalizer "${CENTRES[$k]}" 0.3333o "$g")
    FFEQ+="${FFEQ:+;}entry(${CENTRES[$k]},$g)"
  done
}
curve alternate

echo "== generating ${SECS} s of stereo 44.1 kHz test material"
sox -q -n -r 44100 -c 2 -b 16 "$W/in.wav" synth $SECS sine 110 sine 440 sine 2500 pinknoise remix 1,2,4 3,4 gain -n -12
lame --quiet -b 128 "$W/in.wav" "$W/in.mp3"
sox -q "$W/in.mp3" -r 44100 -c 2 -b 16 "$W/in-dec.wav" 2>/dev/null || ffmpeg -v error -y -i "$W/in.mp3" "$W/in-dec.wav"

# × realtime by wall clock (what a user waits for; kelvara-cli's MP3 output overlaps
# decoding and encoding on two threads), with the CPU-time figure (user + system of
# all threads) beside it, which is steadier on a shared machine. Runs to WAVE take a
# fraction of a second, so they are timed three times and the fastest counts.
run() {  # repeats, label, command…
  local repeats=$1 label=$2; shift 2
  local best=""
  for _ in $(seq "$repeats"); do
    /usr/bin/time -f "%e %U %S" -o "$W/time" "$@" >/dev/null 2>&1
    read -r wall user sys < "$W/time"
    best=$(python3 -c "
w, c = $wall, $user + $sys
b = '$best'.split()
print('%s %s' % (w, c) if not b or w < float(b[0]) else '$best')")
  done
  read -r wall cpu <<< "$best"
  python3 -c "
secs, wall, cpu = $SECS, $wall, $cpu
import sys
sys.stderr.write('%-40s %8.1f x realtime (wall)  %8.1f x (cpu)\\n' % ('$label', secs / max(wall, 1e-3), secs / max(cpu, 1e-3)))
print('%.1f' % (secs / max(wall, 1e-3)))"
}

echo "== to WAVE (fastest of 3)"
K=$(run 3 "kelvara-cli eq standard (FFT 2048)" "$CLI" eq -q --resolution standard --curve "$CURVE" --fft-length 2048 "$W/in.wav" "$W/k.wav")
KH=$(run 3 "kelvara-cli eq high (65536 points)" "$CLI" eq -q --resolution high --curve "$CURVE" "$W/in.wav" "$W/kh.wav")
S=$(run 1 "sox equalizer x31" sox -q "$W/in.wav" "$W/s.wav" "${SOXEQ[@]}")
F=$(run 3 "ffmpeg firequalizer" ffmpeg -v error -y -i "$W/in.wav" -af "firequalizer=gain_entry='$FFEQ'" "$W/f.wav")

echo "== MP3 -> EQ -> MP3 at 128 kbit/s"
KM=$(run 1 "kelvara-cli eq mp3->mp3 (high)" "$CLI" eq -q --curve "$CURVE" --bitrate 128 "$W/in.mp3" "$W/k.mp3")
SM=$(run 1 "sox mp3->eq->mp3" sox -q "$W/in.mp3" -C 128 "$W/s.mp3" "${SOXEQ[@]}")
FM=$(run 1 "ffmpeg mp3->eq->mp3" ffmpeg -v error -y -i "$W/in.mp3" -af "firequalizer=gain_entry='$FFEQ'" -b:a 128k "$W/f.mp3")
LM=$(run 1 "lame alone (same PCM)" lame --quiet -b 128 "$W/in-dec.wav" "$W/l.mp3")

# The sines lie on whole cycles of the two-second window measured (seconds 1.5 to
# 3.5), so none leaks into another's measurement.
sox -q -n -r 44100 -c 1 -b 16 "$W/sines.wav" synth 5 $(printf 'sine %s ' "${CENTRES[@]}") remix - gain -n -10 channels 2
gains() {  # label: the tools on the sine set with the current curve
  "$CLI" eq -q --resolution high --curve "$CURVE" "$W/sines.wav" "$W/$1-kh.wav"
  "$CLI" eq -q --resolution standard --curve "$CURVE" "$W/sines.wav" "$W/$1-ks.wav"
  sox -q "$W/sines.wav" "$W/$1-s.wav" "${SOXEQ[@]}"
  ffmpeg -v error -y -i "$W/sines.wav" -af "firequalizer=gain_entry='$FFEQ'" "$W/$1-f.wav"
}
echo "== gain at the 31 band centres (dB, from a sine set)"
gains alt
curve one
gains one
resp=0
python3 - "$W" "$CURVE" "${CENTRES[@]}" <<'PY' || resp=$?
import sys, wave, struct, math
w = sys.argv[1]; one = [float(g) for g in sys.argv[2].split(',')]
freqs = [float(f) for f in sys.argv[3:]]
alt = [6.0 if k % 2 == 0 else -6.0 for k in range(len(freqs))]
def level(path, f):
    with wave.open(path) as r:
        n = r.getnframes(); rate = r.getframerate(); ch = r.getnchannels()
        data = struct.unpack('<%dh' % (n * ch), r.readframes(n))
    x = data[0::ch][int(1.5 * rate):int(3.5 * rate)]   # left channel, 2 s
    k = 2 * math.cos(2 * math.pi * f / rate); s1 = s2 = 0.0
    for v in x: s1, s2 = v + k * s1 - s2, s1
    return math.sqrt(max(s1 * s1 + s2 * s2 - k * s1 * s2, 1e-9))
tools = ('kh', 'ks', 's', 'f')
fails = []
for label, want in (('alt', alt), ('one', one)):
    print('%s: %s' % (label, '31 bands alternating +6/-6 dB' if label == 'alt' else 'one +6 dB band at 1 kHz'))
    print('%-8s %6s %10s %10s %8s %8s' % ('Hz', 'set', 'kel-high', 'kel-std', 'sox', 'ffmpeg'))
    worst = {t: 0.0 for t in tools}
    for f, g in zip(freqs, want):
        ref = level(w + '/sines.wav', f)
        got = [20 * math.log10(level('%s/%s-%s.wav' % (w, label, t), f) / ref) for t in tools]
        for t, v in zip(tools, got): worst[t] = max(worst[t], abs(v - g))
        print('%-8g %6g %10.2f %10.2f %8.2f %8.2f' % (f, g, *got))
        if label == 'alt' and abs(got[0] - g) > 1.0: fails.append('%g Hz: %.2f dB for %g' % (f, got[0], g))
        if label == 'one' and f in (800, 1250) and abs(got[0]) > 0.5: fails.append('beside 1 kHz, %g Hz: %.2f dB' % (f, got[0]))
    print('largest miss (dB): ' + '  '.join('%s %.2f' % (n, worst[t]) for n, t in
          zip(('kel-high', 'kel-std', 'sox', 'ffmpeg'), tools)))
for m in fails: print('missed: ' + m)
sys.exit(1 if fails else 0)
PY

r1=$(python3 -c "print(f'{$K/$F:.2f}')"); rh=$(python3 -c "print(f'{$KH/$F:.2f}')"); r2=$(python3 -c "print(f'{$KM/$LM:.2f}')")
echo "ratio eq_wav_vs_ffmpeg (standard): $r1 (goal >= 2)"
echo "ratio eq_wav_high_vs_ffmpeg: $rh (goal >= 1)"
echo "ratio eq_mp3_vs_lame: $r2 (goal >= 0.95)"
echo "(sox to WAVE: $S x, sox mp3 pipeline: $SM x, ffmpeg mp3 pipeline: $FM x)"
python3 -c "import sys; sys.exit(0 if $K/$F >= 2 and $KH/$F >= 1 and $KM/$LM >= 0.95 and $resp == 0 else 1)"
