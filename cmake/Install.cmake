# Installs the monitor like any desktop program (executable, menu entry, icon,
# AppStream metainfo) and packages it as a Debian package with CPack.
include(GNUInstallDirs)

set(TOBRIX_APP_ID example.brevalon.TobrixMonitor)
set(TOBRIX_RESOURCES ${PROJECT_SOURCE_DIR}/resources)

install(TARGETS tobrix-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TOBRIX_RESOURCES}/desktop/${TOBRIX_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TOBRIX_RESOURCES}/desktop/${TOBRIX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${TOBRIX_RESOURCES}/icons/${TOBRIX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${TOBRIX_RESOURCES}/icons/${TOBRIX_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)

# --- tobrix-agent: executable, manual page, systemd user unit ---
include(${CMAKE_CURRENT_LIST_DIR}/InstallAgent.cmake)
# --- end tobrix-agent ---

set(CPACK_PACKAGE_NAME tobrix-monitor)
set(CPACK_PACKAGE_VENDOR brevalon)
set(CPACK_PACKAGE_CONTACT "brevalon <support@brevalon.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live monitor for a broadband router's UDP status reports")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tobrix-monitor)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://brevalon.example/)
# The runtime libraries (Qt 6, libc, libstdc++) are read off the built binary
# by dpkg-shlibdeps; the Qt platform plugins are a separate package that Qt
# loads at run time, so it is named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
