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
for f in usr/bin/meter-assistant usr/share/applications/meter-assistant.desktop \
         usr/share/icons/hicolor/scalable/apps/meter-assistant.svg; do
    [ -e "$work/root/$f" ] || { echo "package lacks $f" >&2; exit 1; }
done
echo "package $deb: $(dpkg-deb -f "$deb" Depends)"
# The package, About and --version show one version.
version=$("$work/root/usr/bin/meter-assistant" --version)
[ "$version" = "meter-assistant $(dpkg-deb -f "$deb" Version)" ] || { echo "package version differs: $version" >&2; exit 1; }
echo "$version"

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
