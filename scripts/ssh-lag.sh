#!/usr/bin/env bash
# The show watched through ssh on a slow link, measured: how far the picture runs behind the show
# clock, and how fast ESC ends the program, the picture and the connection.
#
#   sudo bash scripts/ssh-lag.sh [PROGRAM] [RATE...]
#
# Needs root (a network namespace of its own, sshd in it, tc) and is not part of the test suite.
# In the namespace lo has MTU 1500 (tbf drops segments larger than its burst) and, per RATE, the
# qdisc `tbf rate RATE burst 32kbit latency 400ms` (RATE "unlimited": none). An sshd on 127.0.0.1
# takes a key made for the run; an 80x50 tmux pane runs `ssh -tt` to it, which runs PROGRAM
# (default build/release/zkvsquorb) with --mute --seek 20. The pane is captured every 0.5 s from
# the start to show time 75 s, each capture matched against a --dump of the same stretch
# (build/release/panelag); then ESC is typed. A first row, "local", runs PROGRAM in the pane
# without ssh. Everything the pane received is kept, for frames per second and bytes per frame.
# Prints a table in Markdown.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$top/build/release/zkvsquorb}")
shift || true
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(local unlimited 4mbit 2mbit 1mbit)
panelag=${PANELAG:-$top/build/release/panelag}
seek=${ZK_SEEK:-20}
until=${ZK_UNTIL:-75}
part_from=47
part_to=58

if [ "$(id -u)" != 0 ]; then
    echo "ssh-lag.sh: needs root (a network namespace, sshd, tc)" >&2
    exit 1
fi
for tool in "$program" "$panelag" /usr/sbin/sshd /usr/bin/ssh /usr/bin/tmux /usr/sbin/ip /usr/sbin/tc; do
    [ -x "$tool" ] || { echo "ssh-lag.sh: $tool: missing (build the release preset; apt-get install openssh-server openssh-client tmux iproute2)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zk-ssh-XXXXXX)
ns=zk-ssh-$$
sock=zk-ssh-$$
sshd_pid=
cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
    [ -n "${ZK_KEEP:-}" ] && echo "kept: $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE

ip netns add "$ns"
inns() { ip netns exec "$ns" "$@"; }
inns ip link set lo mtu 1500
inns ip link set lo up

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
cat > "$work/sshd_config" <<EOF
Port 2222
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
EOF
mkdir -p /run/sshd
inns /usr/sbin/sshd -f "$work/sshd_config" -E "$work/sshd.log"
for _ in $(seq 100); do [ -s "$work/sshd.pid" ] && break; sleep 0.05; done
sshd_pid=$(cat "$work/sshd.pid")

"$program" --data "$top" --fps 60 --dump "$work/show.dump" --from "$seek" --to $((until + 1)) >/dev/null

now() { date +%s.%N; }
# Arithmetic on seconds (awk syntax): calc prints the value, is succeeds when it holds.
calc() { awk "BEGIN { printf \"%.6f\\n\", $1 }"; }
is() { awk "BEGIN { exit !($1) }"; }
tm() { tmux -L "$sock" -f /dev/null "$@"; }
pane() { tm display -p -t zk "$1"; }
# A process that has not ended (a zombie has).
alive() { [ -e "/proc/$1/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }

# One run; prints a table row.
measure() {
    local rate=$1 dir="$work/$1"
    mkdir -p "$dir"
    inns tc qdisc del dev lo root 2>/dev/null || true
    case $rate in
        local | unlimited) ;;
        *) inns tc qdisc add dev lo root tbf rate "$rate" burst 32kbit latency 400ms ;;
    esac
    local show="echo \$\$ > $dir/pid; exec env LC_ALL=C.UTF-8 $program --data $top --mute --seek $seek 2>$dir/stderr.txt"
    local command
    if [ "$rate" = local ]; then
        command="sh -c '$show'"
    else
        command="ssh -tt -q -i $work/user_key -p 2222 -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null root@127.0.0.1 '$show'"
    fi
    cat > "$dir/pane.sh" <<EOF
while [ ! -e $dir/go ]; do sleep 0.02; done
exec $command
EOF
    inns env -u TMUX LC_ALL=C.UTF-8 tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 50 -s zk "bash $dir/pane.sh"
    tm set -t zk remain-on-exit on >/dev/null
    tm pipe-pane -t zk -o "cat > $dir/received.bin"
    touch "$dir/go"
    # The show's screen, then its first frame.
    local start=$(now) t
    while [ "$(pane '#{alternate_on}')" != 1 ]; do
        sleep 0.01
        is "$(now) - $start > 60" && { echo "| $rate | the show did not start | |"; tm kill-server; return; }
    done
    while ! grep -qaF $'\e[?2026h' "$dir/received.bin" 2>/dev/null; do
        sleep 0.01
        is "$(now) - $start > 60" && { echo "| $rate | no frame arrived | |"; tm kill-server; return; }
    done
    local first=$(now)
    local i=0 next=$first end
    end=$(calc "$first + $until - $seek")
    : > "$dir/captures"
    while is "$next < $end"; do
        t=$(now)
        tm capture-pane -p -N -t zk > "$dir/cap.$i"
        echo "$t $dir/cap.$i" >> "$dir/captures"
        i=$((i + 1))
        next=$(calc "$next + 0.5")
        sleep "$(calc "($next - $(now) > 0) ? $next - $(now) : 0")"
    done
    local bytes_at_esc frames_at_esc duration
    bytes_at_esc=$(stat -c %s "$dir/received.bin")
    frames_at_esc=$(grep -oaF $'\e[?2026h' "$dir/received.bin" | wc -l)
    local pid esc gone="" back="" closed=""
    pid=$(cat "$dir/pid")
    esc=$(now)
    duration=$(calc "$esc - $first")
    tm send-keys -t zk Escape
    # Each round looks at all three, then takes the time: a figure is at most one round late.
    local state
    while [ -z "$gone" ] || [ -z "$back" ] || [ -z "$closed" ]; do
        local ended=0
        alive "$pid" || ended=1
        state=$(pane '#{alternate_on} #{pane_dead}')
        t=$(now)
        [ -z "$gone" ] && [ $ended = 1 ] && gone=$(calc "$t - $esc")
        [ -z "$back" ] && [ "${state% *}" = 0 ] && back=$(calc "$t - $esc")
        [ -z "$closed" ] && [ "${state#* }" = 1 ] && closed=$(calc "$t - $esc")
        is "$t - $esc > 30" && break
        sleep 0.005
    done
    tm kill-server 2>/dev/null || true
    local lag
    lag=$("$panelag" "$work/show.dump" "$seek" "$dir/captures" "$part_from" "$part_to")
    local all part
    all=$(echo "$lag" | sed -n '1s/^lag p50 \([^ ]*\) p95 \([^ ]*\) max \([^ ]*\) s, \([0-9]*\) captures (\(.*\))/\1 \/ \2 \/ \3 s (\4; \5)/p')
    part=$(echo "$lag" | sed -n '2s/^part: lag p50 [^ ]* p95 \([^ ]*\) max \([^ ]*\) s.*/\1 \/ \2 s/p')
    local fps bpf
    fps=$(awk "BEGIN { printf \"%.1f\", $frames_at_esc / $duration }")
    bpf=$(awk "BEGIN { printf \"%d\", $bytes_at_esc / $frames_at_esc }")
    local summary
    summary=$(tr -d '\r' < "$dir/stderr.txt" | grep -v '^$' | head -1 || true)
    [ "$rate" = local ] && closed=-1 # no connection
    printf '| %s | %s | %s | %.2f / %.2f / %.2f s | %s fps, %s B/frame | %s |\n' "$rate" "$all" "$part" \
        "${gone:--1}" "${back:--1}" "${closed:--1}" "$fps" "$bpf" "${summary:-}"
}

echo "program: $program"
echo
echo "(-1: not measured or did not happen within 30 s)"
echo
echo "| link | picture behind the clock, p50 / p95 / max (captures) | busy part $part_from-$part_to s, p95 / max | ESC: program gone / screen back / ssh gone | received | message |"
echo "|---|---|---|---|---|---|"
for rate in "${rates[@]}"; do measure "$rate"; done
