# Installation layout and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS meter-assistant meter-assistant-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX AND NOT APPLE)
    install(FILES res/meter-assistant.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES res/meter-assistant.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    # The headless service, installed disabled; the package makes its user.
    install(FILES res/meter-assistant.service DESTINATION lib/systemd/system)
endif()

set(CPACK_PACKAGE_NAME meter-assistant)
set(CPACK_PACKAGE_VENDOR "Ormika")
set(CPACK_PACKAGE_CONTACT "Ormika <support@ormika.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop assistant for single-phase energy meters (Modbus RTU)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package's programs without symbols and debug sections: a fraction of the
# size; the build tree keeps the unstripped ones for debugging.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt5core5a (>= 5.15), libqt5gui5 (>= 5.15), libqt5widgets5 (>= 5.15), libqt5serialport5 (>= 5.15), libqt5charts5 (>= 5.15), libsqlite3-0, libspdlog1.10, libfmt9, libmosquitto1, libqt5keychain1, libcpp-httplib0.11, passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/res/debian/postinst ${PROJECT_SOURCE_DIR}/res/debian/prerm ${PROJECT_SOURCE_DIR}/res/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
