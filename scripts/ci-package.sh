#!/bin/sh
# Builds the Debian package, unpacks it into a temporary root and starts the
# unpacked program under Xvfb until its main window is mapped.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
./scripts/install-deps.sh xvfb x11-utils xauth

(cd "$BUILD_DIR" && rm -f meter-assistant_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD_DIR"/meter-assistant_*.deb)
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/meter-assistant usr/bin/meter-assistant-headless usr/share/applications/meter-assistant.desktop \
         usr/share/icons/hicolor/scalable/apps/meter-assistant.svg usr/lib/systemd/system/meter-assistant.service; do
    [ -e "$work/root/$f" ] || { echo "package lacks $f" >&2; exit 1; }
done
for f in usr/bin/meter-assistant usr/bin/meter-assistant-headless; do
    if readelf -S "$work/root/$f" | grep -q '\.symtab\|\.debug_info'; then
        echo "package's $f is not stripped" >&2; exit 1
    fi
done
echo "package $deb: $(dpkg-deb -f "$deb" Depends)"
# The package, About and --version show one version.
version=$("$work/root/usr/bin/meter-assistant" --version)
[ "$version" = "meter-assistant $(dpkg-deb -f "$deb" Version)" ] || { echo "package version differs: $version" >&2; exit 1; }
echo "$version"

# The service: its unit, the user made by postinst, and the unit's command
# line run as the unit would (its environment, no display), ended by SIGTERM.
unit="$work/root/usr/lib/systemd/system/meter-assistant.service"
grep -qx 'ExecStart=/usr/bin/meter-assistant --headless' "$unit" || { echo "unit lacks its ExecStart" >&2; exit 1; }
grep -qx 'SupplementaryGroups=dialout' "$unit" || { echo "unit lacks the dialout group" >&2; exit 1; }
dpkg-deb --ctrl-tarfile "$deb" | tar -tf - | grep -q '^./postinst$' || { echo "package lacks postinst" >&2; exit 1; }
if ldd "$work/root/usr/bin/meter-assistant-headless" | grep -q 'libQt5Widgets\|libQt5Gui'; then
    echo "the service links a widget library" >&2; exit 1
fi
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
state="$work/state"
mkdir -p "$state"
(
    # shellcheck disable=SC2046
    env -i PATH=/usr/bin:/bin $(sed -n 's/^Environment=//p' "$unit" | sed "s|/var/lib/meter-assistant|$state|g") \
        sh -c "exec $work/root$exec_line" &
    svc=$!
    i=0
    until grep -q "service: no saved meters" "$state/meter/logs/rotating.txt" 2>/dev/null; do
        kill -0 $svc 2>/dev/null || { echo "the service ended early" >&2; exit 1; }
        [ $i -lt 100 ] || { echo "the service did not start within 10 s" >&2; kill $svc; exit 1; }
        sleep 0.1; i=$((i + 1))
    done
    kill -TERM $svc
    wait $svc || { echo "the service's end was not clean" >&2; exit 1; }
    grep -q "service: stopped" "$state/meter/logs/rotating.txt" || { echo "no stop in the service's log" >&2; exit 1; }
    echo "service: started and stopped from the unit's command line ($exec_line)"
)

mkdir -p "$work/home"
HOME="$work/home" XDG_DATA_HOME="$work/data" \
    xvfb-run -a -s "-screen 0 1600x900x24" sh -c '
        "$1" & app=$!
        i=0
        while [ $i -lt 60 ]; do
            if xwininfo -root -tree | grep -q "Ormika"; then
                echo "main window shown: $(xwininfo -root -tree | grep -m1 Ormika | sed "s/^ *//")"
                kill $app; wait $app 2>/dev/null; exit 0
            fi
            kill -0 $app 2>/dev/null || { echo "program ended early" >&2; exit 1; }
            sleep 0.5; i=$((i + 1))
        done
        echo "no main window within 30 s" >&2; kill $app; exit 1
    ' sh "$work/root/usr/bin/meter-assistant" &
pid=$!
wait $pid
