# The scan dialog against fake meters on a pseudo-terminal.
meter_add_test(test_scandialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_scandialog.cpp
    LIBS meterres meteruitestsupport metertestserial)
