# Publishing: needs the mqtt library (and, to run, Debian's mosquitto binary).
if(TARGET mqtt)
    find_package(Qt5 REQUIRED COMPONENTS Network)
    meter_add_bench(bench_mqtt_publish SOURCES mqtt_publish.cpp data_measure.h LIBS mqtt metertestserial)
    target_include_directories(bench_mqtt_publish PRIVATE ${METER_MOSQUITTO_INCLUDE_DIR})
    target_link_libraries(bench_mqtt_publish PRIVATE ${METER_MOSQUITTO_LIBRARY} Qt5::Network)
endif()
