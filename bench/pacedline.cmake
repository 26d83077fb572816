# On a line paced at the wire's speed (tools/pacedline): the bus scan, and
# polling against the wire limit and libmodbus (left out without libmodbus).
meter_add_bench(bench_serial_busscan SOURCES serial_busscan.cpp LIBS serial fakemeter pacedline)
if(LIBMODBUS_FOUND)
    meter_add_bench(bench_serial_pacedline SOURCES serial_pacedline.cpp data_measure.h
        LIBS meter_libmodbus_peer metertestserial pacedline)
endif()
