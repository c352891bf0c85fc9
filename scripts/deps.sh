# Sourced by show.sh and test.sh: makes sure the Debian packages the project needs are installed.
# As root it installs what is missing; otherwise it prints the one apt-get line to run and stops.

ZK_SHOW_PACKAGES="g++ cmake ninja-build pkg-config libopenmpt-dev libsdl2-dev libspng-dev zlib1g-dev console-data"
ZK_TEST_PACKAGES="$ZK_SHOW_PACKAGES libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev libncurses-dev tmux \
pulseaudio pulseaudio-utils \
clang libclang-rt-14-dev openmpt123 xmp ffmpeg groff-base libebur128-dev libfftw3-dev xvfb xterm rxvt-unicode \
x11-utils imagemagick xdotool x11-apps openbox desktop-file-utils"

zkEnsurePackages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "zkvsquorb needs these Debian packages; install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "installing: ${missing[*]}" >&2
    # console-data asks a debconf question unless told not to.
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2 || exit 1
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 || exit 1
}
