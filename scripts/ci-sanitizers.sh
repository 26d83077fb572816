#!/bin/sh
# The test suite under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# data and serial tests under ThreadSanitizer. Any report fails the run.
# Qt and glib are not instrumented: ThreadSanitizer can't see their locks, so
# file-descriptor and memory accesses made inside those libraries (the event
# loop's wake-up eventfd, posted events) are left out with
# ignore_noninstrumented_modules; everything our own code touches is checked.
# Our cross-thread locks are std::mutex for the same reason.
set -eu
cd "$(dirname "$0")/.."
JOBS=$(nproc 2>/dev/null || echo 2)
SUPP="$(pwd)/scripts/sanitizers"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETER_BUILD_TOOLS=OFF \
    -DMETER_SANITIZE="-fsanitize=address,undefined;-fno-sanitize-recover=all"
cmake --build build-asan -j "$JOBS"
# Widget tests run without leak checking: the offscreen platform never frees
# its screen, and every window's scene stays reachable only from it, so all
# of it would show as leaked at exit. So do the MQTT tests: libmosquitto's and
# the credential store's (D-Bus) process-wide state is never torn down.
# Memory errors are checked everywhere.
asan() {
    (cd build-asan && \
        QT_QPA_PLATFORM=offscreen \
        ASAN_OPTIONS="detect_leaks=$1:abort_on_error=1:strict_string_checks=1" \
        LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp" \
        ctest --output-on-failure -j "$JOBS" $2)
}
asan 1 "-LE ui|soak|mqtt"
asan 0 "-L ui|soak|mqtt"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETER_BUILD_TOOLS=OFF \
    -DMETER_SANITIZE="-fsanitize=thread"
# Only what the data and serial tests run: the widgets' tests are not run here.
targets=$(cd build-tsan && ctest -N -L 'data|serial' | sed -n 's/^ *Test *#[0-9]*: *//p')
cmake --build build-tsan -j "$JOBS" --target $targets
(cd build-tsan && \
    QT_QPA_PLATFORM=offscreen \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$SUPP/tsan.supp" \
    ctest --output-on-failure -j "$JOBS" -L 'data|serial')
