# The Windows desktop services (credential vault, shortcuts, tray, autostart, URL opener,
# clipboard) against the real Win32 functions under Wine; include()d from tests/CMakeLists.txt.
# One program, one Wine start: with_wine.sh gives it a private display and its own prefix's
# registry, Credential Manager and notification area. (Named here rather than left to the
# cross-compiling emulator, so that the test runs the same whether or not one is set.)
add_executable(windows_services_test
  ${CMAKE_CURRENT_LIST_DIR}/services_autostart_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_clipboard_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_hotkey_module_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_shortcut_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_tray_module_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_tray_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_vault_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_wide_text_test.cpp
)
target_include_directories(windows_services_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
target_compile_options(windows_services_test PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(windows_services_test PRIVATE tolva_platform_windows GTest::gtest_main)
add_test(NAME platform.windows.services
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_wine.sh $<TARGET_FILE:windows_services_test>)
