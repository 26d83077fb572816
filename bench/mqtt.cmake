# Publishing: needs the mqtt library and the tests' broker (Debian's mosquitto binary, to run).
if(TARGET mqtt)
    meter_add_bench(bench_mqtt_publish SOURCES mqtt_publish.cpp data_measure.h
        LIBS mqtt metertestserial metermqtttestsupport)
endif()
