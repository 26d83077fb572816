meter_add_bench(bench_mainwindow_tick SOURCES mainwindow_tick.cpp data_measure.h
    LIBS ui meterres metertestserial)
meter_add_bench(bench_mainwindow_startup
    SOURCES mainwindow_startup.cpp
    LIBS app meterres metertestsupport)
meter_add_bench(bench_mainwindow_stall SOURCES mainwindow_stall.cpp data_measure.h
    LIBS ui meterres metertestserial)
meter_add_bench(bench_mainwindow_manymeters SOURCES mainwindow_manymeters.cpp data_measure.h mainwindow_eventtimes.h
    LIBS app meterres metertestserial)
meter_add_bench(bench_ui_overview SOURCES ui_overview.cpp data_measure.h
    LIBS ui meterres metertestserial SQLite::SQLite3)
