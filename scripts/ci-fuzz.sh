#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time
# from its committed seed corpus. A crash fails the run and leaves its input
# in build-fuzz/artifacts/.
set -eu
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${FUZZ_SECONDS:-60}
JOBS=$(nproc 2>/dev/null || echo 2)
./scripts/install-deps.sh clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMETER_BUILD_TESTS=OFF -DMETER_BUILD_FUZZERS=ON \
    -DMETER_SANITIZE="-fsanitize=address,undefined,fuzzer-no-link"
cmake --build build-fuzz -j "$JOBS" --target fuzz_decode_response fuzz_config_load fuzz_request_parser

mkdir -p build-fuzz/artifacts
for target in decode_response config_load request_parser; do
    work="build-fuzz/corpus/$target"
    mkdir -p "$work"
    echo "== fuzz_$target for ${SECONDS_PER_TARGET}s"
    QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="detect_leaks=0" \
        "build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
        -artifact_prefix="build-fuzz/artifacts/$target-" "$work" "tests/fuzz/corpus/$target" 2>&1 \
        | grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE|==[0-9]+==ERROR|SUMMARY)' || true
    if ls build-fuzz/artifacts/"$target"-* >/dev/null 2>&1; then
        echo "fuzz_$target found a crash: see build-fuzz/artifacts/" >&2
        exit 1
    fi
done
