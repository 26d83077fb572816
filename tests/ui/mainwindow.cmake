# Main window, alarm threshold dialog, energy table and start-up with the main window.
meter_add_test(test_settingdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_settingdialog.cpp
    LIBS meterui meteruitestsupport fakemeter)
meter_add_test(test_energytable SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_energytable.cpp
    LIBS meterui meterres meteruitestsupport)
meter_add_test(test_mainwidget SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwidget.cpp
    LIBS meterui meteruitestsupport fakemeter)
