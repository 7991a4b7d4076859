# Installs the monitor like any desktop program (executable, menu entry and
# the launcher it runs, icon, AppStream metainfo, manual page) and the
# status agent (InstallAgent.cmake), and packages both as one Debian package with CPack. The router simulator is
# a development tool and is installed nowhere.
include(GNUInstallDirs)

set(TOBRIX_APP_ID example.brevalon.TobrixMonitor)
set(TOBRIX_RESOURCES ${PROJECT_SOURCE_DIR}/resources)

install(TARGETS tobrix-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# What the menu entry runs: no user's command, so outside PATH.
install(TARGETS tobrix-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tobrix-monitor)
# The entry names the launcher and the monitor by the paths they are
# installed at, which only the install step knows.
configure_file(${CMAKE_CURRENT_LIST_DIR}/InstallDesktopEntry.cmake.in
               ${PROJECT_BINARY_DIR}/InstallDesktopEntry.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/InstallDesktopEntry.cmake)
install(FILES ${TOBRIX_RESOURCES}/desktop/${TOBRIX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${TOBRIX_RESOURCES}/icons/${TOBRIX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${TOBRIX_RESOURCES}/icons/${TOBRIX_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)

# --- tobrix-agent: executable, manual page, systemd user unit ---
include(${CMAKE_CURRENT_LIST_DIR}/InstallAgent.cmake)
# --- end tobrix-agent ---

# --- tobrix-monitor: manual page ---------------------------------------------
# The page is committed (tools/make-man.sh writes it from --help); Debian
# installs manual pages compressed, without a time stamp in the gzip header.
set(TOBRIX_MONITOR_MAN ${CMAKE_CURRENT_BINARY_DIR}/tobrix-monitor.1.gz)
add_custom_command(OUTPUT ${TOBRIX_MONITOR_MAN}
    COMMAND gzip -9n -c ${TOBRIX_RESOURCES}/man/tobrix-monitor.1 > ${TOBRIX_MONITOR_MAN}
    DEPENDS ${TOBRIX_RESOURCES}/man/tobrix-monitor.1)
add_custom_target(tobrix-monitor-man ALL DEPENDS ${TOBRIX_MONITOR_MAN})
install(FILES ${TOBRIX_MONITOR_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# --- end of tobrix-monitor: manual page ----------------------------------------

# --- Debian package documentation ----------------------------------------------
# Every Debian package carries its copyright and changelog; the changelog is
# compressed like the manual pages.
set(TOBRIX_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${TOBRIX_CHANGELOG}
    COMMAND gzip -9n -c ${TOBRIX_RESOURCES}/debian/changelog > ${TOBRIX_CHANGELOG}
    DEPENDS ${TOBRIX_RESOURCES}/debian/changelog)
add_custom_target(tobrix-changelog ALL DEPENDS ${TOBRIX_CHANGELOG})
install(FILES ${TOBRIX_RESOURCES}/debian/copyright ${TOBRIX_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tobrix-monitor)
# --- end of Debian package documentation ---------------------------------------

set(CPACK_PACKAGE_NAME tobrix-monitor)
set(CPACK_PACKAGE_VENDOR brevalon)
set(CPACK_PACKAGE_CONTACT "brevalon <support@brevalon.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live monitor for a broadband router's UDP status reports")
# Debian wants the long description in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "The monitor listens for the status datagrams that a broadband router
sends over UDP and shows each report live in one window: download and upload
rate charts, a signal-to-noise chart, the traffic volume and the connection
status.

The package also holds tobrix-agent, a small status agent that sends the
same datagrams for any Linux machine's network interface (its counters and
Wi-Fi link) or for the LAN's UPnP Internet gateway, with systemd user units,
so that the monitor can watch this or another machine without such a router.
Opened from the menu where no reports arrive, the monitor shows the LAN's
UPnP gateway through the agent for as long as the window is open.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tobrix-monitor)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://brevalon.example/)
# The runtime libraries (Qt 6, libc, libstdc++) are read off the built binary
# by dpkg-shlibdeps; the Qt platform plugins are a separate package that Qt
# loads at run time, so it is named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The agent's user units reload it with /bin/kill, which is procps's: not
# essential, and missing from a minimal Debian with systemd.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, procps")
# Stops the agent's running user units when the package is removed.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TOBRIX_RESOURCES}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A Wayland session without XWayland needs Qt's Wayland plugin; with
# XWayland the monitor runs under X11 anyway. The agent's recommendations
# (InstallAgent.cmake) are in the same list.
list(APPEND TOBRIX_DEBIAN_RECOMMENDS qt6-wayland)
list(REMOVE_DUPLICATES TOBRIX_DEBIAN_RECOMMENDS)
string(JOIN ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS ${TOBRIX_DEBIAN_RECOMMENDS})
include(CPack)
