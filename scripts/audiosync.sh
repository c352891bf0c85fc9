#!/usr/bin/env bash
# Plays the live show into a private PulseAudio daemon (a null sink), records the sink's monitor and
# compares it with the offline recording of the same stretch: dropouts (inserted silence), picture
# minus sound over the run and at every scene cut, and the server's clock against the system's.
#
#   scripts/audiosync.sh [--program PATH] [--seek S] [--seconds N] [--busy] [--pause-at S] [--keep DIR]
#
# --program  the zkvsquorb to measure (default build/release/zkvsquorb, else build/dev/zkvsquorb)
# --seek S   start at S seconds of the music (default 0)
# --seconds  how long to play (default: the whole show, until it ends by itself)
# --busy     keep every other core busy meanwhile (one busy loop per core but one)
# --pause-at S  stop the show with Ctrl-Z S seconds after it starts and continue it a second later
#            (the pause then shows as one stretch of inserted silence; the figures after it tell
#            whether the picture came back with the sound)
# --keep DIR keep the capture, the frame log and the reference there
# The program needs --frame-log; it runs in a detached tmux pane of 80x50 with SDL_AUDIODRIVER set
# to pulseaudio. Needs pulseaudio, pulseaudio-utils (parec, pactl) and tmux.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program=""
seek=0
seconds=""
busy=0
pauseAt=""
keep=""
while [ $# -gt 0 ]; do
    case "$1" in
        --program) program=$2; shift 2 ;;
        --seek) seek=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --busy) busy=1; shift ;;
        --pause-at) pauseAt=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        *) echo "audiosync.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$program" ]; then
    program=$root/build/release/zkvsquorb
    [ -x "$program" ] || program=$root/build/dev/zkvsquorb
fi
tool=$root/build/release/audiosync
[ -x "$tool" ] || tool=$root/build/dev/audiosync
for need in pulseaudio parec pactl tmux "$program" "$tool"; do
    command -v "$need" >/dev/null || { echo "audiosync.sh: $need is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zk-audiosync.XXXXXX)
out=${keep:-$work}
mkdir -p "$out"
pids=()
cleanup() {
    tmux -L "zkas$$" kill-server 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The private daemon: its own runtime folder and home, no autospawn, no session bus.
export HOME=$work XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run PULSE_CLIENTCONFIG=$work/client.conf
mkdir -p "$work/run"
echo "autospawn = no" >"$work/client.conf"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=no \
    -L module-null-sink -L module-native-protocol-unix >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "audiosync.sh: the daemon did not start:" >&2; cat "$work/pulse.log" >&2; exit 1; }

# The monitor through a fifo, so that stopping parec ends the capture cleanly.
mkfifo "$work/monitor"
"$tool" capture "$out/capture.raw" "$out/capture.times" <"$work/monitor" &
capturePid=$!
parec --raw --format=s16le --rate=44100 --channels=2 --latency-msec=5 -d null.monitor >"$work/monitor" &
parecPid=$!
pids+=($parecPid)
sleep 2

if [ "$busy" = 1 ]; then
    for _ in $(seq $(($(nproc) - 1))); do (while :; do :; done) & pids+=($!); done
fi

cd "$root"
# The show runs from an interactive shell in the pane, so that Ctrl-Z stops it as a viewer's would.
show="SDL_AUDIODRIVER=pulseaudio sh -c 'echo \$\$ > $(printf %q "$work/show.pid"); exec \"\$0\" \"\$@\"' $(printf %q "$program") --data $(printf %q "$root") --seek $seek --frame-log $(printf %q "$out/frames.log")"
tmux -L "zkas$$" -f /dev/null new-session -d -x 80 -y 50 "env PS1='$ ' bash --norc --noprofile -i"
sleep 0.3
tmux -L "zkas$$" send-keys -l "$show"
tmux -L "zkas$$" send-keys Enter
for _ in $(seq 300); do [ -s "$out/frames.log" ] && break; sleep 0.1; done
showPid=$(cat "$work/show.pid")
elapsed=0
if [ -n "$pauseAt" ]; then
    sleep "$pauseAt"
    tmux -L "zkas$$" send-keys C-z
    sleep 1
    tmux -L "zkas$$" send-keys -l "fg"
    tmux -L "zkas$$" send-keys Enter
    elapsed=$pauseAt
fi
if [ -n "$seconds" ]; then
    sleep "$(awk "BEGIN { s = $seconds - $elapsed; print (s > 0 ? s : 0) }")"
    tmux -L "zkas$$" send-keys Escape 2>/dev/null || true
fi
while kill -0 "$showPid" 2>/dev/null; do sleep 0.2; done
tmux -L "zkas$$" send-keys -l "exit"
tmux -L "zkas$$" send-keys Enter
while tmux -L "zkas$$" has-session 2>/dev/null; do sleep 0.2; done
sleep 2
if [ "$busy" = 1 ]; then
    for p in "${pids[@]:2}"; do kill "$p" 2>/dev/null || true; done
fi
kill "$parecPid" 2>/dev/null || true
wait "$capturePid"

to=""
[ -n "$seconds" ] && to="--to $(awk "BEGIN { print $seek + $seconds + 1 }")"
"$program" --data "$root" --from "$seek" $to --wav "$out/reference.wav" >/dev/null
"$tool" report "$out/capture.raw" "$out/capture.times" "$out/reference.wav" "$seek" "$out/frames.log" \
    "$root/data/vanteo-quillbrass.it"
