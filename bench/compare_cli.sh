#!/usr/bin/env bash
# kelvara-cli eq beside sox and ffmpeg doing the same 31-band equalization, on one
# generated 5-minute stereo file, in one run. Prints × realtime for each, the ratios,
# and the gain each tool applies at five band centres (from a set of sines), and
# exits non-zero when a goal is missed:
#   kelvara-cli eq to WAVE        >= 2 × ffmpeg firequalizer
#   MP3 -> eq -> MP3 (128 kbit/s) >= 0.95 × the lame command alone on the same PCM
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
CURVE=""; SOXEQ=(); FFEQ=""
for k in "${!CENTRES[@]}"; do
  g=$(( k % 2 == 0 ? 6 : -6 ))
  CURVE+="${CURVE:+,}$g"
  SOXEQ+=(equalizer "${CENTRES[$k]}" 0.3333o "$g")
  FFEQ+="${FFEQ:+;}entry(${CENTRES[$k]},$g)"
done

echo "== generating ${SECS} s of stereo 44.1 kHz test material"
sox -q -n -r 44100 -c 2 -b 16 "$W/in.wav" synth $SECS sine 110 sine 440 sine 2500 pinknoise remix 1,2,4 3,4 gain -n -12
lame --quiet -b 128 "$W/in.wav" "$W/in.mp3"
sox -q "$W/in.mp3" -r 44100 -c 2 -b 16 "$W/in-dec.wav" 2>/dev/null || ffmpeg -v error -y -i "$W/in.mp3" "$W/in-dec.wav"

# × realtime by wall clock (what a user waits for; kelvara-cli's MP3 output overlaps
# decoding and encoding on two threads), with the CPU-time figure (user + system of
# all threads) beside it, which is steadier on a shared machine.
run() {  # label, command…
  local label=$1; shift
  /usr/bin/time -f "%e %U %S" -o "$W/time" "$@" >/dev/null 2>&1
  read -r wall user sys < "$W/time"
  python3 -c "
secs, wall, cpu = $SECS, $wall, $user + $sys
import sys
sys.stderr.write('%-34s %8.1f x realtime (wall)  %8.1f x (cpu)\\n' % ('$label', secs / max(wall, 1e-3), secs / max(cpu, 1e-3)))
print('%.1f' % (secs / max(wall, 1e-3)))"
}

echo "== to WAVE"
K=$(run "kelvara-cli eq (FFT 2048)" "$CLI" eq -q --curve "$CURVE" --fft-length 2048 "$W/in.wav" "$W/k.wav")
S=$(run "sox equalizer x31" sox -q "$W/in.wav" "$W/s.wav" "${SOXEQ[@]}")
F=$(run "ffmpeg firequalizer" ffmpeg -v error -y -i "$W/in.wav" -af "firequalizer=gain_entry='$FFEQ'" "$W/f.wav")

echo "== MP3 -> EQ -> MP3 at 128 kbit/s"
KM=$(run "kelvara-cli eq mp3->mp3" "$CLI" eq -q --curve "$CURVE" --bitrate 128 "$W/in.mp3" "$W/k.mp3")
SM=$(run "sox mp3->eq->mp3" sox -q "$W/in.mp3" -C 128 "$W/s.mp3" "${SOXEQ[@]}")
FM=$(run "ffmpeg mp3->eq->mp3" ffmpeg -v error -y -i "$W/in.mp3" -af "firequalizer=gain_entry='$FFEQ'" -b:a 128k "$W/f.mp3")
LM=$(run "lame alone (same PCM)" lame --quiet -b 128 "$W/in-dec.wav" "$W/l.mp3")

echo "== gain at five band centres (dB, from a sine set)"
SINES=(50 250 1000 5000 12500)
sox -q -n -r 44100 -c 1 -b 16 "$W/sines.wav" synth 4 sine ${SINES[0]} sine ${SINES[1]} sine ${SINES[2]} sine ${SINES[3]} sine ${SINES[4]} remix - gain -n -20 channels 2
"$CLI" eq -q --curve "$CURVE" "$W/sines.wav" "$W/ks.wav"
sox -q "$W/sines.wav" "$W/ss.wav" "${SOXEQ[@]}"
ffmpeg -v error -y -i "$W/sines.wav" -af "firequalizer=gain_entry='$FFEQ'" "$W/fs.wav"
python3 - "$W" "${SINES[@]}" <<'PY'
import sys, wave, struct, math
w = sys.argv[1]; freqs = [float(f) for f in sys.argv[2:]]
def level(path, f):
    with wave.open(path) as r:
        n = r.getnframes(); rate = r.getframerate(); ch = r.getnchannels()
        data = struct.unpack('<%dh' % (n * ch), r.readframes(n))
    x = data[0::ch][rate:3 * rate]          # left channel, seconds 1 to 3
    k = 2 * math.cos(2 * math.pi * f / rate); s1 = s2 = 0.0
    for v in x: s1, s2 = v + k * s1 - s2, s1
    return math.sqrt(max(s1 * s1 + s2 * s2 - k * s1 * s2, 1e-9))
print('%-10s %8s %8s %8s' % ('Hz', 'kelvara', 'sox', 'ffmpeg'))
for f in freqs:
    ref = level(w + '/sines.wav', f)
    g = [20 * math.log10(level(w + '/' + p, f) / ref) for p in ('ks.wav', 'ss.wav', 'fs.wav')]
    print('%-10g %8.2f %8.2f %8.2f' % (f, *g))
PY

r1=$(python3 -c "print(f'{$K/$F:.2f}')"); r2=$(python3 -c "print(f'{$KM/$LM:.2f}')")
echo "ratio eq_wav_vs_ffmpeg: $r1 (goal >= 2)"
echo "ratio eq_mp3_vs_lame: $r2 (goal >= 0.95)"
echo "(sox to WAVE: $S x, sox mp3 pipeline: $SM x, ffmpeg mp3 pipeline: $FM x)"
python3 -c "import sys; sys.exit(0 if $K/$F >= 2 and $KM/$LM >= 0.95 else 1)"
