#!/usr/bin/env bash
# Installs whatever Debian packages the build, the app and the tests need and are missing; with
# --cross also what the build for 64-bit ARM needs (scripts/cross-arm64.sh asks for it).
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

packages=(
    cmake ninja-build g++ pkg-config ccache
    clang libclang-rt-14-dev
    juce-modules-source
    libasound2-dev libjack-jackd2-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libgtest-dev liblilv-dev
    nlohmann-json3-dev
    xvfb xdotool imagemagick fonts-liberation
    fluidsynth fluid-soundfont-gm
    jackd2 jalv python3-jack-client lilv-utils liblilv-dev lv2-dev sordi
    pipewire pipewire-jack wireplumber dbus
    dpkg-dev file desktop-file-utils appstream lintian man-db
)

# The cross build for 64-bit ARM (scripts/cross-arm64.sh): Debian's cross compiler, qemu to run
# what it builds, and the arm64 builds of the libraries the engine, the tools, the plug-ins, the
# app and the tests link. They install beside the native ones (multiarch).
cross_packages=(
    crossbuild-essential-arm64 qemu-user
    libasound2-dev:arm64 libjack-jackd2-dev:arm64
    libflac-dev:arm64 libvorbis-dev:arm64 libogg-dev:arm64 libpng-dev:arm64 libjpeg-dev:arm64 zlib1g-dev:arm64
    libfreetype-dev:arm64 libfontconfig1-dev:arm64
    libx11-dev:arm64 libxrandr-dev:arm64 libxinerama-dev:arm64 libxcursor-dev:arm64 libxext-dev:arm64 libxcomposite-dev:arm64
    libgtest-dev:arm64
)
if [ "${1:-}" = "--cross" ]; then
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $sudo dpkg --add-architecture arm64
        $sudo apt-get update -qq
    fi
    packages+=("${cross_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# PipeWire's ALSA plugin, for the test of the app on ALSA's "default" through PipeWire. It is
# unpacked into the checkout, not installed: the package makes PipeWire the ALSA default of the
# whole machine, which silences ALSA programs on a desktop that runs PulseAudio instead.
plugin=.cache/pipewire-alsa
if [ -z "$(find "$plugin" -name libasound_module_pcm_pipewire.so 2>/dev/null)" ]; then
    download=$(mktemp -d)
    chmod 755 "$download"
    if ! (cd "$download" && apt-get download -qq pipewire-alsa 2>/dev/null); then
        $sudo apt-get update -qq
        (cd "$download" && apt-get download -qq pipewire-alsa)
    fi
    rm -rf "$plugin.new"
    mkdir -p "$(dirname "$plugin")"
    dpkg-deb -x "$download"/pipewire-alsa_*.deb "$plugin.new"
    rm -rf "$plugin" "$download"
    mv "$plugin.new" "$plugin"
fi
