#!/bin/sh
# Makes the README's screenshots offscreen: tools/meter-demo grabs the main
# window (1600 x 900, as maximised on a common laptop screen, and 1024 x 640), the threshold
# dialog and the energy table; tools/screenshots the terminal settings, the
# small dialogs and the curves with the bar chart. Chinese and English each.
# Usage: docs/screenshots/make-screenshots.sh [BUILD_DIR]   (default: build)
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
demo="$build/tools/meter-demo/meter-demo"
shots="$build/tools/screenshots/meter-screenshots"
for tool in "$demo" "$shots"; do
    [ -x "$tool" ] || { echo "build meter-demo and meter-screenshots first (cmake --build $build --target meter-demo meter-screenshots)" >&2; exit 1; }
done
export QT_QPA_PLATFORM=offscreen
"$demo" --screenshots "$here" --history 120
"$demo" --screenshots "$here" --history 120 --english
"$demo" --screenshots "$here" --history 120 --size 1024x640
"$demo" --screenshots "$here" --history 120 --size 1024x640 --english
# The dialogs as they open on a 1920 x 1080 desktop, under Xvfb when it is
# there: on the offscreen platform's 800 x 600 screen the terminal settings
# scroll sideways.
shots_run() {
    if command -v xvfb-run >/dev/null 2>&1; then
        xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb "$shots" "$@"
    else
        "$shots" "$@"
    fi
}
shots_run "$here"
shots_run "$here" --english
