# A libmodbus master to hold the program's serial exchanges against; only
# benchmarks link it, and without libmodbus it is left out.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(LIBMODBUS QUIET IMPORTED_TARGET libmodbus)
endif()
if(LIBMODBUS_FOUND)
    add_library(meter_libmodbus_peer STATIC
        ${CMAKE_CURRENT_LIST_DIR}/libmodbuspeer.h ${CMAKE_CURRENT_LIST_DIR}/libmodbuspeer.cpp)
    target_include_directories(meter_libmodbus_peer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(meter_libmodbus_peer PUBLIC PkgConfig::LIBMODBUS)
    meter_add_bench(bench_libmodbus_peer SOURCES libmodbus_peer.cpp data_measure.h
        LIBS meter_libmodbus_peer fakemeter)
else()
    message(STATUS "libmodbus not found (pkg-config libmodbus): bench_libmodbus_peer is not built")
endif()
if(LIBMODBUS_FOUND)
    meter_add_bench(bench_serial_exchange SOURCES serial_exchange.cpp data_measure.h
        LIBS meter_libmodbus_peer serial fakemeter)
endif()
if(LIBMODBUS_FOUND)
    meter_add_bench(bench_serial_paced SOURCES serial_paced.cpp pacedrelay.h pacedrelay.cpp data_measure.h
        LIBS meter_libmodbus_peer metertestserial)
    target_include_directories(bench_serial_paced PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
