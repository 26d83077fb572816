#!/bin/sh
# Makes the README's screenshots offscreen with tools/meter-demo: the main
# window, the threshold dialog and the energy table, in Chinese and English.
# Usage: docs/screenshots/make-screenshots.sh [BUILD_DIR]   (default: build)
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
demo="$build/tools/meter-demo/meter-demo"
[ -x "$demo" ] || { echo "build meter-demo first (cmake --build $build --target meter-demo)" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen
"$demo" --screenshots "$here" --history 20
"$demo" --screenshots "$here" --history 20 --english
