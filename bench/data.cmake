meter_add_bench(bench_data_realtime SOURCES data_realtime.cpp data_measure.h LIBS data)
meter_add_bench(bench_data_energydb SOURCES data_energydb.cpp data_measure.h LIBS data)
meter_add_bench(bench_data_readings SOURCES data_readings.cpp data_history.h data_measure.h LIBS data)
meter_add_bench(bench_data_tariff SOURCES data_tariff.cpp data_history.h data_measure.h LIBS data)
