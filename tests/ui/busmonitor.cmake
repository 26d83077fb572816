# The bus monitor window against a fake meter, and its opening from the main window.
meter_add_test(test_busmonitorwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_busmonitorwindow.cpp
    LIBS meterres meteruitestsupport metertestserial)
# The terminal settings' column of line states.
meter_add_test(test_linestatecolumn SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_linestatecolumn.cpp
    LIBS meteruitestsupport metertestserial)
