#!/bin/bash
# Runs a Windows program under Wine with a microphone: a private PulseAudio daemon
# (../with_pulseaudio.sh), which Wine's PulseAudio driver serves as the default capture
# endpoint, with espeak-ng speech fed into its default source at real time for the run.
#   usage: io_audio_run.sh COMMAND [ARGUMENTS...]   (e.g. with_wine.sh PROGRAM.exe)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TOLVA_TEST_MIC_FIFO:-}" ]; then
  exec "$here/../with_pulseaudio.sh" "$0" "$@"
fi
# s16le, 1 channel, 16 kHz: 1600 bytes every 50 ms, whole frames, each write atomic.
python3 -c '
import sys, time
speech = open(sys.argv[1], "rb").read()
fifo = open(sys.argv[2], "wb", buffering=0)
while True:
    for at in range(0, len(speech) - 1600, 1600):
        fifo.write(speech[at:at + 1600])
        time.sleep(0.05)
' "$TOLVA_TEST_SPEECH" "$TOLVA_TEST_MIC_FIFO" &
feeder=$!
status=0
"$@" || status=$?
kill "$feeder" 2>/dev/null || true
wait "$feeder" 2>/dev/null || true
exit "$status"
