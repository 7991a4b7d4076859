# Installs the status agent: the executable, its manual page and two systemd
# user units, one for this machine's interface (systemctl --user enable --now
# tobrix-agent) and one for the LAN's UPnP gateway (tobrix-agent-upnp). Included by
# Install.cmake, and on its own when only the agent is built.
include(GNUInstallDirs)

install(TARGETS tobrix-agent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/agent/tobrix-agent.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The user units name the installed agent and lives where systemd looks for
# the prefix; both are settled at install time (InstallAgentUnit.cmake.in).
configure_file(${CMAKE_CURRENT_LIST_DIR}/InstallAgentUnit.cmake.in
               ${PROJECT_BINARY_DIR}/agent/InstallAgentUnit.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/agent/InstallAgentUnit.cmake)

# The agent links miniupnpc (libminiupnpc17 in Debian 12) for --upnp; the
# package's dependency on it is read off the binary by dpkg-shlibdeps
# (CPACK_DEBIAN_PACKAGE_SHLIBDEPS in Install.cmake), as that of libc is:
# "libminiupnpc17 (>= 2.0.20171212)". Named here too, for a packager who
# turns shlibdeps off.
set(TOBRIX_AGENT_DEBIAN_DEPENDS "libminiupnpc17")
