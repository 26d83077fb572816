# On a line paced at the wire's speed (tools/pacedline): the bus scan.
meter_add_bench(bench_serial_busscan SOURCES serial_busscan.cpp LIBS serial fakemeter pacedline)
