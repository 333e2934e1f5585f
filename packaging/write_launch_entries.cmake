# Install-time step: writes the desktop entry and the D-Bus service file with the
# installed program's absolute path. It runs inside `cmake --install` (and CPack), so
# CMAKE_INSTALL_PREFIX is the prefix being installed to, not the one configured.
# Set by the caller: TOLVA_ENTRY_TEMPLATES, TOLVA_ENTRY_STAGING, TOLVA_INSTALL_BINDIR,
# TOLVA_INSTALL_DATADIR.

if(IS_ABSOLUTE "${TOLVA_INSTALL_BINDIR}")
  set(ZENLARK_EXEC "${TOLVA_INSTALL_BINDIR}/zenlark")
else()
  set(ZENLARK_EXEC "${CMAKE_INSTALL_PREFIX}/${TOLVA_INSTALL_BINDIR}/zenlark")
endif()
cmake_path(NORMAL_PATH ZENLARK_EXEC)

# Launchers and the bus split Exec lines on spaces and give quotes, "%" and "$" their
# own meanings; a path free of them is written as it is everywhere.
if(NOT ZENLARK_EXEC MATCHES "^/[A-Za-z0-9/._+-]+$")
  message(FATAL_ERROR
    "Cannot install to \"${CMAKE_INSTALL_PREFIX}\": the program's path ${ZENLARK_EXEC} holds a character "
    "that desktop launchers cannot start (use letters, digits and / . _ + - only).")
endif()

file(MAKE_DIRECTORY "${TOLVA_ENTRY_STAGING}")
configure_file("${TOLVA_ENTRY_TEMPLATES}/com.tolva.app.desktop.in" "${TOLVA_ENTRY_STAGING}/com.tolva.app.desktop" @ONLY)
configure_file("${TOLVA_ENTRY_TEMPLATES}/com.tolva.app.service.in" "${TOLVA_ENTRY_STAGING}/com.tolva.app.service" @ONLY)

set(_datadir "${TOLVA_INSTALL_DATADIR}")
if(NOT IS_ABSOLUTE "${_datadir}")
  set(_datadir "${CMAKE_INSTALL_PREFIX}/${_datadir}")
endif()
file(INSTALL DESTINATION "${_datadir}/applications" TYPE FILE
     FILES "${TOLVA_ENTRY_STAGING}/com.tolva.app.desktop")
file(INSTALL DESTINATION "${_datadir}/dbus-1/services" TYPE FILE
     FILES "${TOLVA_ENTRY_STAGING}/com.tolva.app.service")
