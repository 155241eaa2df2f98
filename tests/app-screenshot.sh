#!/usr/bin/env bash
# Starts the app on its own virtual X display, photographs its window at the default size and
# checks that the panel is painted in it: the picture's dark face with the lit red pilot lamp.
# Usage: app-screenshot.sh <Kestrun executable> <output png>
set -euo pipefail

app="$1"
output="$2"
home="$(mktemp -d)"
xvfb_pid=""
app_pid=""

cleanup()
{
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and reports it, so parallel runs never collide.
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$home/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$home/display" ] && break
    sleep 0.1
done
display=":$(head -n 1 "$home/display")"
[ "$display" != ":" ] || { echo "Xvfb did not start"; exit 1; }

# A fresh home folder: no saved settings, so the window opens at the panel's default size.
env DISPLAY="$display" HOME="$home" "$app" >/dev/null 2>&1 &
app_pid=$!

window=""
for _ in $(seq 100); do
    window="$(DISPLAY="$display" xdotool search --onlyvisible --name '^Kestrun$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "no Kestrun window appeared"; exit 1; }

# The lit pilot lamp and its glow: strongly red pixels, which nothing else on the panel has.
# A slow machine may take a while for the first paint, so the picture is taken until they show.
red=0
for _ in $(seq 20); do
    sleep 1
    DISPLAY="$display" import -window "$window" "$output"
    red="$(convert "$output" -fx 'r > 0.7 && g < 0.3 && b < 0.3 ? 1 : 0' -format '%[fx:round(mean*w*h)]' info:)"
    [ "$red" -ge 30 ] && break
done

read -r width height <<< "$(identify -format '%w %h' "$output")"
echo "window: ${width} x ${height}"
[ "$width" -ge 1280 ] && [ "$height" -ge 480 ] || { echo "window smaller than the panel"; exit 1; }

# The face is the dark picture, not an empty or default-coloured window.
mean="$(convert "$output" -colorspace Gray -format '%[fx:mean]' info:)"
echo "red pixels: $red, mean brightness: $mean"
[ "$red" -ge 30 ] || { echo "no lit pilot lamp on the panel"; exit 1; }
awk -v m="$mean" 'BEGIN { exit !(m > 0.05 && m < 0.4) }' || { echo "the panel's picture is missing"; exit 1; }
echo "panel shown"
exit 0
