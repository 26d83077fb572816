# Terminal settings, small dialogs, curve views and the energy bar chart.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_CURRENT_BINARY_DIR}/support)

meter_add_test(test_charttick SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_charttick.cpp)
meter_add_test(test_curvewindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_curvewindow.cpp)
meter_add_test(test_curveviews SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_curveviews.cpp)
meter_add_test(test_energychart SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_energychart.cpp)
meter_add_test(test_smalldialogs SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_smalldialogs.cpp
    LIBS meteruitestsupport)
target_compile_definitions(test_smalldialogs PRIVATE METER_PROJECT_VERSION="${PROJECT_VERSION}")
meter_add_test(test_settingportdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_settingportdialog.cpp
    LIBS meterres meteruitestsupport metertestserial)
meter_add_test(test_uitranslation SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_uitranslation.cpp
    LIBS meterres meteruitestsupport)
target_compile_definitions(test_uitranslation PRIVATE METER_PROJECT_VERSION="${PROJECT_VERSION}")
meter_add_test(test_chartlabels SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_chartlabels.cpp LIBS meterres)
meter_add_test(test_interfacelanguage SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_interfacelanguage.cpp
    LIBS meterres)
meter_add_test(test_quantityformat SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_quantityformat.cpp)
meter_add_test(test_curvelens SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_curvelens.cpp)
meter_add_test(test_contrast SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_contrast.cpp LIBS meterres)
meter_add_test(test_tariffdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tariffdialog.cpp LIBS meteruitestsupport)
meter_add_test(test_tariffviews SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tariffviews.cpp)
