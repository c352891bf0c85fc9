#!/bin/bash
# Runs the show in every terminal emulator given (default: each of xterm, urxvt, st, kitty,
# alacritty, mlterm, konsole, gnome-terminal that is installed) under a private X server, and prints
# one row per emulator: the colours the show chose, how many of the sixteen VGA colours were on
# screen, and after the show ended whether the palette (each entry read back with OSC 4), the title
# (the X window's name), the screen contents before the show (a screenshot before and after), the
# window size and the terminal modes are what they were.
#
#   scripts/termmatrix.sh [-p PROGRAM] [-q TERMPROBE] [-c COLOURS] [-e esc|term|int|end]
#                         [-s SECONDS] [-g COLSxROWS] [-x] [EMULATOR...]
#
# -p the program (default build/release/zkvsquorb, else build/dev/zkvsquorb); -q the termprobe tool
# (default next to the program, else build/dev/termprobe); -c --colors for the show (default auto);
# -e how the show ends: ESC typed (default), SIGTERM, SIGINT, or the music's end (the show seeks to
# its last four seconds); -s how long the check card runs (default 2); -g the terminal's size at start
# (default 80x24, smaller than the grid, so the show asks for a larger window); -x exit status 1 when
# anything was left changed (for CI). Exit status 77 when there is no X server program (Xvfb).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/xvfb.sh"
program=""
probe=""
colours=auto
ending=esc
seconds=2
geometry=80x24
strict=0
while getopts "p:q:c:e:s:g:x" opt; do
    case $opt in
    p) program=$OPTARG ;;
    q) probe=$OPTARG ;;
    c) colours=$OPTARG ;;
    e) ending=$OPTARG ;;
    s) seconds=$OPTARG ;;
    g) geometry=$OPTARG ;;
    x) strict=1 ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ -z "$program" ]; then
    for p in "$here/build/release/zkvsquorb" "$here/build/dev/zkvsquorb"; do
        [ -x "$p" ] && program=$p && break
    done
fi
if [ -z "$probe" ]; then
    for p in "$(dirname "$program")/termprobe" "$here/build/dev/termprobe"; do
        [ -x "$p" ] && probe=$p && break
    done
fi
[ -x "$program" ] || { echo "termmatrix: no program (build it, or give -p)" >&2; exit 2; }
[ -x "$probe" ] || { echo "termmatrix: no termprobe (build it, or give -q)" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "termmatrix: Xvfb is not installed" >&2; exit 77; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
probe=$(cd "$(dirname "$probe")" && pwd)/$(basename "$probe")
cols=${geometry%x*}
rows=${geometry#*x}

[ $# -eq 0 ] && set -- xterm urxvt st kitty alacritty mlterm konsole gnome-terminal

work=$(mktemp -d /tmp/zk-termmatrix-XXXXXX)
display=""
xpid=""
cleanup() {
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A private X server on the first free display number from 40.
zkStartXvfb 1600x1200x24 "$work/xvfb.log"
[ -n "$display" ] || { echo "termmatrix: Xvfb did not start" >&2; exit 77; }
export DISPLAY=$display
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TMUX STY COLORTERM TERM_PROGRAM KONSOLE_VERSION VTE_VERSION WINDOWID

# The script each terminal runs: the state before, a marker text on screen, the show, the state
# after. It waits for the screenshots between the steps.
cat >"$work/driver.sh" <<'EOF'
#!/bin/bash
out=$1 program=$2 probe=$3 data=$4 colours=$5 ending=$6
cd "$out" || exit 1
waitfor() { for _ in $(seq 600); do [ -e "$1" ] && return 0; sleep 0.05; done; return 1; }
"$probe" >probe.before 2>probe.err
stty -g >stty.before
printf 'zk-matrix before the show\n\033[31mzk-matrix red\033[0m and \033[42mgreen\033[0m\n'
touch ready.before
waitfor go.show || exit 1
args=(--data "$data" --mute --fps 30 --colors "$colours")
# The music's end command comes at 223.9 s.
if [ "$ending" = end ]; then args+=(--seek 220); else args+=(--check); fi
# The show under script(1), which passes everything through and keeps a copy of its output.
script -q -e -c "echo \$\$ >show.pid; exec $(printf '%q ' "$program" "${args[@]}") 2>show.err" show.log
echo $? >show.rc
touch ready.after
waitfor go.after || exit 1
"$probe" >probe.after 2>>probe.err
stty -g >stty.after
touch done
sleep 30
EOF

# The command line that opens an emulator running the driver. Terminals name their window after the
# command they run; urxvt and st are given the title they have when opened without one, as from a
# menu.
emulatorCommand() {
    case $1 in
    xterm) echo xterm -xrm "'XTerm*allowWindowOps: true'" -geometry "${cols}x${rows}+0+0" -e ;;
    urxvt) echo urxvt -title urxvt -geometry "${cols}x${rows}+0+0" -e ;;
    st) echo st -t st -g "${cols}x${rows}+0+0" -e ;;
    kitty) echo kitty -o initial_window_width="${cols}c" -o initial_window_height="${rows}c" -o remember_window_size=no -e ;;
    alacritty) echo alacritty -o window.dimensions.columns="$cols" -o window.dimensions.lines="$rows" -e ;;
    mlterm) echo mlterm -g "${cols}x${rows}+0+0" -e ;;
    konsole) echo konsole --nofork -p TerminalColumns="$cols" -p TerminalRows="$rows" -e ;;
    gnome-terminal) echo dbus-run-session -- gnome-terminal --wait --geometry="${cols}x${rows}+0+0" -- ;;
    esac
}
emulatorProgram() {
    case $1 in
    gnome-terminal) echo gnome-terminal ;;
    *) echo "$1" ;;
    esac
}

title() { # the name of the first top-level window that has one
    xwininfo -root -children 2>/dev/null | sed -n 's/^ *0x[0-9a-f]* "\(.*\)": (.*/\1/p' | head -1
}
waitfile() { for _ in $(seq 400); do [ -e "$1" ] && return 0; sleep 0.05; done; return 1; }
field() { sed -n "s/^$2 //p" "$1" 2>/dev/null; }

vga="000000 0000AA 00AA00 00AAAA AA0000 AA00AA AA5500 AAAAAA 555555 5555FF 55FF55 55FFFF FF5555 FF55FF FFFF55 FFFFFF"
changed=0
ran=0
printf '%-15s %-10s %-7s %-13s %-28s %-7s %-14s %s\n' emulator colours vga-shown palette-after title-after screen size-after modes
for emu in "$@"; do
    exe=$(emulatorProgram "$emu")
    if ! command -v "$exe" >/dev/null; then
        printf '%-15s not installed\n' "$emu"
        continue
    fi
    out="$work/$emu"
    mkdir -p "$out"
    ran=$((ran + 1))
    cmd=$(emulatorCommand "$emu")
    eval "$cmd bash $(printf '%q ' "$work/driver.sh" "$out" "$program" "$probe" "$here" "$colours" "$ending")" \
        >"$out/emulator.log" 2>&1 &
    epid=$!
    if ! waitfile "$out/ready.before"; then
        printf '%-15s did not start (%s)\n' "$emu" "$(tail -1 "$out/emulator.log")"
        kill "$epid" 2>/dev/null
        wait "$epid" 2>/dev/null
        continue
    fi
    sleep 0.5
    titleBefore=$(title)
    import -window root "$out/before.png" 2>/dev/null
    touch "$out/go.show"
    waitfile "$out/show.pid"
    # The show has the screen once it has set its title (or after 10 s).
    for _ in $(seq 200); do
        [ "$(title)" != "$titleBefore" ] && break
        sleep 0.05
    done
    if [ "$ending" = end ]; then
        sleep 1
    else
        sleep "$seconds"
    fi
    import -window root "$out/during.png" 2>/dev/null
    titleDuring=$(title)
    case $ending in
    esc) xdotool mousemove 200 200 key Escape 2>/dev/null ;;
    term) kill -TERM "$(cat "$out/show.pid")" 2>/dev/null ;;
    int) kill -INT "$(cat "$out/show.pid")" 2>/dev/null ;;
    esac
    if ! waitfile "$out/ready.after"; then
        kill -TERM "$(cat "$out/show.pid")" 2>/dev/null
        waitfile "$out/ready.after"
    fi
    sleep 0.5
    import -window root "$out/after.png" 2>/dev/null
    titleAfter=$(title)
    touch "$out/go.after"
    waitfile "$out/done"
    kill "$epid" 2>/dev/null
    wait "$epid" 2>/dev/null

    # The colours the show chose, from what it wrote.
    if grep -aqE $'\e\\]4;[0-9]+;rgb:' "$out/show.log" 2>/dev/null; then
        chosen=vga
    elif grep -aq '38;2;' "$out/show.log" 2>/dev/null; then
        chosen=truecolor
    else
        chosen=terminal
    fi
    seen=$(convert "$out/during.png" -unique-colors txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | tr -d '#')
    shown=0
    for c in $vga; do grep -qx "$c" <<<"$seen" && shown=$((shown + 1)); done
    # Palette: every entry the terminal reported, compared.
    reported=$(grep -c '^palette[0-9]* [0-9A-F]' "$out/probe.before")
    if [ "$reported" -eq 0 ]; then
        palette="not reported"
    elif diff <(grep -e '^palette' -e '^foreground' -e '^background' "$out/probe.before") \
        <(grep -e '^palette' -e '^foreground' -e '^background' "$out/probe.after") >/dev/null; then
        palette=same
    else
        palette=$(diff <(grep -e '^palette' -e '^foreground' -e '^background' "$out/probe.before") \
            <(grep -e '^palette' -e '^foreground' -e '^background' "$out/probe.after") | grep -c '^>')
        palette="$palette changed"
        changed=1
    fi
    if [ "$titleAfter" = "$titleBefore" ]; then
        titleText=same
    else
        titleText="\"${titleAfter:0:24}\""
        changed=1
    fi
    [ "$titleDuring" = "$titleBefore" ] && titleText="$titleText (unset)"
    differ=$(compare -metric AE "$out/before.png" "$out/after.png" null: 2>&1 | cut -d' ' -f1)
    if [ "${differ%.*}" -lt 400 ] 2>/dev/null; then
        screen=kept
    else
        screen="lost"
        changed=1
    fi
    sizeBefore=$(field "$out/probe.before" size)
    sizeAfter=$(field "$out/probe.after" size)
    if [ "$sizeAfter" = "$sizeBefore" ]; then size="same $sizeAfter"; else size="$sizeAfter!=$sizeBefore"; changed=1; fi
    if cmp -s "$out/stty.before" "$out/stty.after" &&
        diff <(grep '^mode' "$out/probe.before") <(grep '^mode' "$out/probe.after") >/dev/null; then
        modes=same
    else
        modes=changed
        changed=1
    fi
    printf '%-15s %-10s %-7s %-13s %-28s %-7s %-14s %s\n' "$emu" "$chosen" "$shown/16" "$palette" "$titleText" \
        "$screen" "$size" "$modes"
    if [ -n "${ZK_TERMMATRIX_KEEP:-}" ]; then
        mkdir -p "$ZK_TERMMATRIX_KEEP"
        cp -r "$out" "$ZK_TERMMATRIX_KEEP/"
    fi
done
[ "$ran" -eq 0 ] && { echo "termmatrix: none of the emulators is installed" >&2; exit 77; }
[ "$strict" -eq 1 ] && [ "$changed" -ne 0 ] && exit 1
exit 0
