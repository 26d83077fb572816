# The fault-injection soak for half an hour (METER_SOAK_SECONDS overrides it):
# the soak test's own source, built with a longer default.
if(METER_BUILD_TESTS)
    meter_add_bench(bench_soak SOURCES ${PROJECT_SOURCE_DIR}/tests/soak/test_soak.cpp
        LIBS ui metertestserial Qt5::Test)
    target_compile_definitions(bench_soak PRIVATE METER_SOAK_DEFAULT_SECONDS=1800)
endif()
