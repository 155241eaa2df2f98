#!/usr/bin/env bash
# Runs the app on a private PipeWire (with WirePlumber, a null sink and a null source in place of
# a sound card) through PipeWire's JACK layer, on a virtual X display of its own:
#   - 20 starts and closes, each with its JACK ports up and exit status 0;
#   - one run through quantum changes 256 -> 64 -> 1024 -> 32 -> 256, its output recorded;
#   - a run with an impulse response remembered in the settings, which sounds as
#     kestrun-render --ir with it;
#   - the app on ALSA's "default" device through PipeWire's ALSA plugin, its output recorded;
#   - PipeWire stopped under the running app and started again: the app lives through both;
#   - the same with jackd (its dummy driver) in place of PipeWire.
# Exits 77 (skipped) only when PipeWire itself cannot start here.
# Usage: app-pipewire.sh <Kestrun executable> <kestrun-render executable>
set -euo pipefail

app="$(realpath "$1")"
render="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
starts=20
work="$(mktemp -d)"
pids=()

cleanup()
{
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# Plays a tone through the app and checks what comes out (app-pipewire-play.py). That Python
# JACK client can deadlock inside PipeWire's JACK layer, its threads all waiting for the
# interpreter's lock (seen once, while it connected a port): a run that hangs is killed after a
# minute and tried once more. A check that fails is not tried again.
play()
{
    local status=0
    timeout -s KILL 60 pw-jack "$here/app-pipewire-play.py" "$@" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "the playing client hung; once more"
        status=0
        timeout -s KILL 60 pw-jack "$here/app-pipewire-play.py" "$@" || status=$?
    fi
    return "$status"
}

for tool in pipewire wireplumber pw-cli pw-jack pw-metadata dbus-daemon jack_lsp Xvfb xdotool; do
    command -v "$tool" >/dev/null || fail "$tool is missing: scripts/setup.sh installs it"
done

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >/dev/null 2>&1 &
pids+=($!)

pipewire_pid=""
wireplumber_pid=""

# Until the ports of the null sink and source show: `wait_for_ports PATTERN COUNT`.
wait_for_ports()
{
    for _ in $(seq 100); do
        [ "$(pw-jack jack_lsp 2>/dev/null | grep -c "$1" || true)" -ge "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

start_pipewire()
{
    pipewire >>"$work/pipewire.log" 2>&1 &
    pipewire_pid=$!
    pids+=("$pipewire_pid")
    for _ in $(seq 50); do
        [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
        sleep 0.1
    done
    wireplumber >>"$work/wireplumber.log" 2>&1 &
    wireplumber_pid=$!
    pids+=("$wireplumber_pid")
    pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=system media.class=Audio/Sink object.linger=true audio.position=[FL FR] }' >/dev/null 2>&1 || return 1
    pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=system_capture media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] }' >/dev/null 2>&1 || return 1
    wait_for_ports '^system:playback_' 2 && wait_for_ports '^system_capture:capture_' 2
}

stop_pipewire()
{
    kill "$wireplumber_pid" "$pipewire_pid"
    wait "$wireplumber_pid" "$pipewire_pid" 2>/dev/null || true
}

if ! start_pipewire; then
    echo "SKIPPED: PipeWire does not start in this environment"
    tail -n 5 "$work/pipewire.log" "$work/wireplumber.log" || true
    exit 77
fi

Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/display")"
[ "$DISPLAY" != ":" ] || fail "Xvfb did not start"

# A fresh home whose settings select a device: `new_home TYPE INPUT OUTPUT`.
new_home()
{
    local home
    home="$(mktemp -d "$work/home.XXXX")"
    mkdir -p "$home/.config"
    cat >"$home/.config/Kestrun.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="$1" audioOutputDeviceName="$3" audioInputDeviceName="$2" audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
EOF
    echo "$home"
}

app_pid=""

launch()
{
    (cd "$1" && HOME="$1" exec pw-jack "$app") >>"$work/app.log" 2>&1 &
    app_pid=$!
}

alive() { kill -0 "$app_pid" 2>/dev/null; }

# The close button sits at the right end of the title bar that the window draws itself; a click
# while the window is still settling is lost, so it is repeated. Returns the app's exit status.
close_app()
{
    local window status
    window="$(xdotool search --onlyvisible --name '^Kestrun$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] || { echo "no Kestrun window"; return 1; }
    eval "$(xdotool getwindowgeometry --shell "$window")"
    for _ in 1 2 3 4; do
        xdotool mousemove $((X + WIDTH - 21)) $((Y + 16)) click 1 || true
        for _ in $(seq 50); do
            alive || break
            sleep 0.1
        done
        alive || break
    done
    if alive; then
        kill -9 "$app_pid"
        echo "the app did not close"
        return 1
    fi
    status=0
    wait "$app_pid" || status=$?
    return "$status"
}

# Until the app's ports show (by default its four JACK ports) and its window is mapped, or it
# dies: `wait_until_up [PATTERN COUNT]`.
wait_until_up()
{
    local pattern="${1:-^Kestrun:}" count="${2:-4}"
    for _ in $(seq 100); do
        alive || return 1
        if [ "$(pw-jack jack_lsp 2>/dev/null | grep -c "$pattern" || true)" -ge "$count" ] \
            && [ -n "$(xdotool search --onlyvisible --name '^Kestrun$' 2>/dev/null || true)" ]; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

echo "== $starts starts and closes on PipeWire's JACK layer"
for run in $(seq "$starts"); do
    launch "$(new_home JACK system system)"
    wait_until_up || { status=0; wait "$app_pid" || status=$?; fail "start $run: no JACK ports (exit status $status)"; }
    status=0
    close_app || status=$?
    [ "$status" -eq 0 ] || fail "start $run: exit status $status"
done
echo "$starts of $starts started with their JACK ports and exited with status 0"

echo "== quantum changes"
launch "$(new_home JACK system system)"
wait_until_up || fail "the app did not come up for the quantum run"
play || fail "quantum run"
close_app || fail "exit status $? after the quantum run"

echo "== an impulse response remembered from the last run"
python3 "$here/app-cabinet-sound.py" write "$work"
home="$(new_home JACK system system)"
sed -i "s|</PROPERTIES>|  <VALUE name=\"lastImpulseResponse\" val=\"$work/cabinet.wav\"/>\n</PROPERTIES>|" "$home/.config/Kestrun.settings"
launch "$home"
wait_until_up || fail "the app did not come up with the impulse response"
play --quanta 256 256 --record "$work/app.raw" || fail "run with the impulse response"
close_app || fail "exit status $? after the run with the impulse response"
"$render" --ir "$work/cabinet.wav" "$work/tone.wav" "$work/with-ir.wav" >/dev/null
"$render" "$work/tone.wav" "$work/built-in.wav" >/dev/null
python3 "$here/app-cabinet-sound.py" compare "$work/app.raw" "$work/with-ir.wav" "$work/built-in.wav" || fail "the app does not sound as kestrun-render --ir"

echo "== the ALSA device \"default\" through PipeWire's ALSA plugin"
# scripts/setup.sh unpacks the plugin into the checkout; the home's own ALSA configuration
# loads it, so the machine's ALSA default stays as it is.
plugin="$here/../.cache/pipewire-alsa"
lib="$(find "$plugin" -name libasound_module_pcm_pipewire.so 2>/dev/null | head -n 1 || true)"
[ -n "$lib" ] || fail "PipeWire's ALSA plugin is missing: scripts/setup.sh unpacks it"
default="Default ALSA Output (currently PipeWire Media Server)"
home="$(new_home ALSA "$default" "$default")"
{
    printf 'pcm_type.pipewire { lib "%s" }\n' "$lib"
    printf 'ctl_type.pipewire { lib "%s" }\n' "$(dirname "$lib")/libasound_module_ctl_pipewire.so"
    cat "$plugin/usr/share/alsa/alsa.conf.d/50-pipewire.conf" "$plugin/usr/share/alsa/alsa.conf.d/99-pipewire-default.conf"
} >"$home/.asoundrc"
(cd "$home" && HOME="$home" exec "$app") >>"$work/app.log" 2>&1 &
app_pid=$!
wait_until_up '^PipeWire ALSA \[Kestrun\]' 4 || fail "the app did not come up on ALSA"
play --into system_capture:input_FL system_capture:input_FR --from system:monitor_FL --quanta 256 256 \
    --longest-gap 25 --most-silent 10 || fail "ALSA run"
close_app || fail "exit status $? after the ALSA run"

echo "== PipeWire stopped and started under the running app"
launch "$(new_home JACK system system)"
wait_until_up || fail "the app did not come up before PipeWire was stopped"
stop_pipewire
sleep 2
alive || fail "the app died when PipeWire stopped"
echo "alive after PipeWire stopped"
start_pipewire || fail "PipeWire did not start again"
sleep 2
alive || fail "the app died when PipeWire came back"
echo "alive after PipeWire started again"
close_app || fail "exit status $? after PipeWire came back"

echo "== jackd stopped and started under the running app"
stop_pipewire
start_jackd()
{
    jackd --no-realtime -n kestrun-check -d dummy -r 48000 -p 256 >>"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    pids+=("$jackd_pid")
    for _ in $(seq 100); do
        JACK_DEFAULT_SERVER=kestrun-check jack_lsp 2>/dev/null | grep -q '^system:playback_1' && return 0
        sleep 0.1
    done
    return 1
}
export JACK_DEFAULT_SERVER=kestrun-check
start_jackd || fail "jackd did not start"
(cd "$(new_home JACK system system)" && HOME="$PWD" exec "$app") >>"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do
    [ "$(jack_lsp 2>/dev/null | grep -c '^Kestrun:' || true)" -ge 4 ] && break
    sleep 0.1
done
[ "$(jack_lsp 2>/dev/null | grep -c '^Kestrun:' || true)" -ge 4 ] || fail "the app did not come up on jackd"
kill -9 "$jackd_pid"
wait "$jackd_pid" 2>/dev/null || true
sleep 2
alive || fail "the app died when jackd was killed"
echo "alive after jackd was killed"
start_jackd || fail "jackd did not start again"
sleep 2
alive || fail "the app died when jackd came back"
echo "alive after jackd started again"
close_app || fail "exit status $? after jackd came back"

echo "PipeWire and jackd app checks passed"
