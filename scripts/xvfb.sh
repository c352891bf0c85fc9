# Sourced by the scripts that run terminals under a private X server.
#
# zkStartXvfb GEOMETRY LOG: starts Xvfb on the first free display number from 40 with one screen of
# GEOMETRY (WIDTHxHEIGHTxDEPTH), its output to LOG, and waits until it answers. Sets display (":N")
# and xpid (the server's process id; the caller stops it); returns 1 with both empty when none starts.
zkStartXvfb() {
    local geometry=$1 log=$2 n
    display=""
    xpid=""
    for n in $(seq 40 99); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 "$geometry" -nolisten tcp >"$log" 2>&1 &
        xpid=$!
        for _ in $(seq 100); do
            DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && display=":$n" && break
            kill -0 "$xpid" 2>/dev/null || break
            sleep 0.05
        done
        [ -n "$display" ] && return 0
        kill "$xpid" 2>/dev/null
        wait "$xpid" 2>/dev/null
        xpid=""
    done
    return 1
}
