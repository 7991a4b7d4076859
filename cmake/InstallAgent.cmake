# Installs the status agent: the executable, its manual page and a systemd
# user unit (systemctl --user enable --now tobrix-agent). Included by
# Install.cmake, and on its own when only the agent is built.
include(GNUInstallDirs)

install(TARGETS tobrix-agent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/agent/tobrix-agent.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
configure_file(${PROJECT_SOURCE_DIR}/agent/tobrix-agent.service.in
               ${PROJECT_BINARY_DIR}/agent/tobrix-agent.service @ONLY)
# systemd looks for user units of packages in /usr/lib/systemd/user, also
# where lib is lib64 or a multiarch folder.
install(FILES ${PROJECT_BINARY_DIR}/agent/tobrix-agent.service
        DESTINATION lib/systemd/user)

# The agent loads libnl-genl-3 for a Wi-Fi interface only, and runs
# without it, so the package recommends it rather than depending on it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnl-genl-3-200")
