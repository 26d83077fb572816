# What the user sees of meter.db at start: the wait for a lock, the failure box.
meter_add_test(test_databaseopener SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_databaseopener.cpp
    LIBS meteruitestsupport SQLite::SQLite3)
