#!/bin/sh
# Runs a command against a private PulseAudio daemon with five pipe sources, HOME and
# the XDG folders in a temporary folder, then stops the daemon. Exits with the
# command's status. The default source is "vmic" (s16le, 1 channel, 16 kHz); "vmic_f32"
# (float32le, 2 channels, 48 kHz), "vmic_s24" (s24le, 1 channel, 44.1 kHz), "vmic_s32"
# (s32le, 2 channels, 32 kHz) and "vmic_u8" (u8, 1 channel, 8 kHz) are there too, and
# the null sink "vsink" with its monitor "vsink.monitor".
# The command gets PULSE_SERVER, and for each source but the last its fifo and a file
# of espeak-ng speech in its format:
#   TOLVA_TEST_MIC_FIFO / TOLVA_TEST_SPEECH, TOLVA_TEST_MIC_F32_FIFO / TOLVA_TEST_SPEECH_F32,
#   TOLVA_TEST_MIC_S24_FIFO / TOLVA_TEST_SPEECH_S24, TOLVA_TEST_MIC_S32_FIFO / TOLVA_TEST_SPEECH_S32.
#   usage: with_pulseaudio.sh COMMAND [ARGUMENTS...]
set -eu

root=$(mktemp -d /tmp/tolva-pulse-XXXXXX)
pulse_pid=
cleanup() {
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
export PULSE_SERVER="unix:$root/native"

espeak-ng -w "$root/say.wav" "Hello, this is a test of the microphone recorder." 2>"$root/espeak.log" || {
  echo "with_pulseaudio.sh: espeak-ng failed:" >&2
  cat "$root/espeak.log" >&2
  exit 1
}
sox "$root/say.wav" -t raw -r 16000 -e signed -b 16 -c 1 "$root/say_s16.raw"
sox "$root/say.wav" -t raw -r 48000 -e floating-point -b 32 -c 2 "$root/say_f32.raw"
sox "$root/say.wav" -t raw -r 44100 -e signed -b 24 -c 1 "$root/say_s24.raw"
sox "$root/say.wav" -t raw -r 32000 -e signed -b 32 -c 2 "$root/say_s32.raw"

pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L "module-native-protocol-unix socket=$root/native auth-anonymous=1" \
  -L "module-null-sink sink_name=vsink" \
  -L "module-pipe-source source_name=vmic file=$root/mic.fifo format=s16le rate=16000 channels=1" \
  -L "module-pipe-source source_name=vmic_f32 file=$root/mic_f32.fifo format=float32le rate=48000 channels=2" \
  -L "module-pipe-source source_name=vmic_s24 file=$root/mic_s24.fifo format=s24le rate=44100 channels=1" \
  -L "module-pipe-source source_name=vmic_s32 file=$root/mic_s32.fifo format=s32le rate=32000 channels=2" \
  -L "module-pipe-source source_name=vmic_u8 file=$root/mic_u8.fifo format=u8 rate=8000 channels=1" \
  >"$root/pulse.log" 2>&1 &
pulse_pid=$!
tries=0
until pactl info >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$pulse_pid" 2>/dev/null; then
    echo "with_pulseaudio.sh: PulseAudio did not start:" >&2
    cat "$root/pulse.log" >&2
    exit 1
  fi
  sleep 0.05
done
pactl set-default-source vmic

status=0
env TOLVA_TEST_MIC_FIFO="$root/mic.fifo" TOLVA_TEST_SPEECH="$root/say_s16.raw" \
  TOLVA_TEST_MIC_F32_FIFO="$root/mic_f32.fifo" TOLVA_TEST_SPEECH_F32="$root/say_f32.raw" \
  TOLVA_TEST_MIC_S24_FIFO="$root/mic_s24.fifo" TOLVA_TEST_SPEECH_S24="$root/say_s24.raw" \
  TOLVA_TEST_MIC_S32_FIFO="$root/mic_s32.fifo" TOLVA_TEST_SPEECH_S32="$root/say_s32.raw" \
  "$@" || status=$?
exit "$status"
