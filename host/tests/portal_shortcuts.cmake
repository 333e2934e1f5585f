# Global shortcut through the desktop portal (Wayland sessions). include() at the end of
# tests/CMakeLists.txt. with_portal_session.sh builds each session: KDE's needs root and
# the packages kwin-wayland and xdg-desktop-portal-kde.
add_executable(portal_shortcut_registrar_test ${CMAKE_CURRENT_LIST_DIR}/platform/portal_shortcut_registrar_test.cpp)
target_compile_options(portal_shortcut_registrar_test PRIVATE ${TOLVA_WARNINGS})
# kwin's fake input protocol: the test's keyboard in the KDE session.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
set(TOLVA_FAKE_INPUT_XML ${CMAKE_CURRENT_LIST_DIR}/platform/protocols/fake-input.xml)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/fake-input-client.h ${CMAKE_CURRENT_BINARY_DIR}/fake-input-protocol.cpp
  COMMAND ${WAYLAND_SCANNER} client-header ${TOLVA_FAKE_INPUT_XML} ${CMAKE_CURRENT_BINARY_DIR}/fake-input-client.h
  COMMAND ${WAYLAND_SCANNER} private-code ${TOLVA_FAKE_INPUT_XML} ${CMAKE_CURRENT_BINARY_DIR}/fake-input-protocol.cpp
  DEPENDS ${TOLVA_FAKE_INPUT_XML})
target_sources(portal_shortcut_registrar_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/fake-input-protocol.cpp
                                                      ${CMAKE_CURRENT_BINARY_DIR}/fake-input-client.h)
# The generated code is C; as C++ its interface needs the header's extern declaration.
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/fake-input-protocol.cpp PROPERTIES
  COMPILE_OPTIONS "-w;-include;${CMAKE_CURRENT_BINARY_DIR}/fake-input-client.h")
target_include_directories(portal_shortcut_registrar_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(portal_shortcut_registrar_test PRIVATE tolva_platform_linux PkgConfig::WAYLAND_CLIENT GTest::gtest)
set(TOLVA_PORTAL_SESSION "${CMAKE_CURRENT_LIST_DIR}/platform/with_portal_session.sh")
# The KDE session runs as a user of its own. From copies in a folder only root can enter
# (as a checkout under a home folder is), so the test fails wherever the checkout sits
# unless the session copies what it hands to that user.
add_test(NAME platform.portal_shortcuts.kde
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/platform/from_closed_copy.sh"
                 "${TOLVA_PORTAL_SESSION}" "${CMAKE_CURRENT_LIST_DIR}/platform/kde_session.sh"
                 $<TARGET_FILE:portal_shortcut_registrar_test> --
                 "${TOLVA_PORTAL_SESSION}" kde $<TARGET_FILE:portal_shortcut_registrar_test> --gtest_filter=KdePortal.*)
add_test(NAME platform.portal_shortcuts.no_shortcuts
         COMMAND "${TOLVA_PORTAL_SESSION}" no-shortcuts $<TARGET_FILE:portal_shortcut_registrar_test>
                 --gtest_filter=PortalWithoutShortcuts.*:PortalTrigger.*)
add_test(NAME platform.portal_shortcuts.no_portal
         COMMAND "${TOLVA_PORTAL_SESSION}" none $<TARGET_FILE:portal_shortcut_registrar_test> --gtest_filter=NoPortal.*)
# kwin and the portal's first start take seconds on a loaded machine.
set_tests_properties(platform.portal_shortcuts.kde PROPERTIES TIMEOUT 300)
set_tests_properties(platform.portal_shortcuts.kde platform.portal_shortcuts.no_shortcuts platform.portal_shortcuts.no_portal PROPERTIES LABELS wayland)
