#!/bin/bash
# Measures how often xterm (which has no synchronized output) draws one frame of the show in more than
# one part: the show runs in an 80x50 xterm under a private X server, strace records when xterm reads
# from the show and when it sends to the X server, and a frame (one burst of reads: the show writes a
# frame at once and then waits for the next) counts as drawn in parts when xterm sent drawing to the
# X server between two reads of it. strace slows xterm down; compare programs with the same settings.
#
#   scripts/tearing.sh [-p PROGRAM] [-s SEEK] [-t SECONDS] [-c COLOURS] [-f FPS]
#
# Prints: frames, frames drawn in parts, and their share.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/xvfb.sh"
program="$here/build/release/zkvsquorb"
seek=60
seconds=8
colours=vga
fps=30
while getopts "p:s:t:c:f:" opt; do
    case $opt in
    p) program=$OPTARG ;;
    s) seek=$OPTARG ;;
    t) seconds=$OPTARG ;;
    c) colours=$OPTARG ;;
    f) fps=$OPTARG ;;
    *) exit 2 ;;
    esac
done
for tool in Xvfb xterm strace python3; do
    command -v $tool >/dev/null || { echo "tearing: $tool is not installed" >&2; exit 77; }
done
work=$(mktemp -d /tmp/zk-tearing-XXXXXX)
xpid=""
cleanup() {
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
    [ -n "${ZK_TEARING_KEEP:-}" ] && cp -r "$work" "$ZK_TEARING_KEEP"
    rm -rf "$work"
}
trap cleanup EXIT
display=""
zkStartXvfb 1280x1024x24 /dev/null
[ -n "$display" ] || { echo "tearing: Xvfb did not start" >&2; exit 77; }
export DISPLAY=$display LANG=C.UTF-8 LC_ALL=C.UTF-8

cat >"$work/run.sh" <<EOF
#!/bin/bash
while [ ! -e "$work/go" ]; do sleep 0.02; done
exec timeout --foreground -s TERM $seconds $(printf '%q ' "$program") --data $(printf '%q' "$here") --mute --fps $fps --colors $colours --seek $seek
EOF
xterm -geometry 80x50+0+0 -e bash "$work/run.sh" &
term=$!
sleep 1
strace -f -p "$term" -tt -s 0 -e trace=read,write,writev -o "$work/trace" 2>/dev/null &
spid=$!
sleep 0.5
touch "$work/go"
wait "$term" 2>/dev/null
sleep 0.3
kill "$spid" 2>/dev/null
wait "$spid" 2>/dev/null

python3 - "$work/trace" <<'PY'
import re, sys
# A frame is one burst of reads on the pty (the show writes each frame at once, then waits for the
# next); it was drawn in parts when xterm wrote to the X server between two reads of the burst.
# Reads less than GAP seconds apart belong to one burst (frames are 33 ms apart at 30 per second).
GAP = 0.010
line_re = re.compile(r'^(?:\d+ )?(\d+):(\d+):(\d+\.\d+) (read|write|writev)\((\d+),.*\) = (-?\d+)')
events = []
for line in open(sys.argv[1], errors='replace'):
    m = line_re.match(line)
    if not m or int(m.group(6)) <= 0:
        continue
    t = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    events.append((t, m.group(4), int(m.group(5)), int(m.group(6))))
volume = {}
for t, call, fd, n in events:
    if call == 'read':
        volume[fd] = volume.get(fd, 0) + n
if not volume:
    print('no frames seen')
    sys.exit(1)
pty = max(volume, key=volume.get)  # the descriptor the frames come in on
frames = torn = 0
last = None
parts = 0
drew = False
for t, call, fd, n in events:
    if call == 'read' and fd == pty:
        if last is None or t - last > GAP:
            if last is not None:
                frames += 1
                torn += parts > 1
            parts = 1
        elif drew:
            parts += 1
        drew = False
        last = t
    elif call != 'read' and fd != pty and last is not None:
        drew = True
if last is not None:
    frames += 1
    torn += parts > 1
print('frames %d, drawn in parts %d (%.1f%%)' % (frames, torn, 100.0 * torn / max(frames, 1)))
PY
