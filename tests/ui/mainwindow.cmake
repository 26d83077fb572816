# Main window, its past days, alarm threshold dialog, energy table and start-up with the main window.
meter_add_test(test_settingdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_settingdialog.cpp
    LIBS meterres meteruitestsupport metertestserial)
meter_add_test(test_energytable SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_energytable.cpp
    LIBS meterres meteruitestsupport metertestserial)
meter_add_test(test_mainwidget SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwidget.cpp
    LIBS meterres meteruitestsupport metertestserial)
meter_add_test(test_pastday SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pastday.cpp
    LIBS meterres meteruitestsupport metertestserial)
# The real start-up (RunMeterAssistant) in the test process, once per language.
foreach(lang en zh)
    meter_add_test(test_mainwindowstartup_${lang}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindowstartup.cpp
        LIBS app meterres meteruitestsupport)
    if(lang STREQUAL "en")
        target_compile_definitions(test_mainwindowstartup_${lang} PRIVATE METER_STARTUP_ENGLISH=1)
    else()
        target_compile_definitions(test_mainwindowstartup_${lang} PRIVATE METER_STARTUP_ENGLISH=0)
    endif()
endforeach()
meter_add_test(test_overview SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_overview.cpp
    LIBS meterres meteruitestsupport metertestserial)
meter_add_test(test_keyboard SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyboard.cpp
    LIBS meterres meteruitestsupport metertestserial)
