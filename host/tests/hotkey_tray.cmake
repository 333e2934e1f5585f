# Global capture shortcut and tray icon tests. include() at the end of tests/CMakeLists.txt;
# the sources under src/hotkey, src/tray (tolva_core) and platform/linux (tolva_platform_linux)
# must be in the libraries.

target_sources(tolva_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hotkey_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tray_test.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/instance_requests_test.cpp)
if(WIN32)
  return()
endif()

# Real X server: with_xvfb.sh starts a private Xvfb; xdotool is the other client.
add_executable(x11_shortcut_registrar_test ${CMAKE_CURRENT_LIST_DIR}/platform/x11_shortcut_registrar_test.cpp)
target_compile_options(x11_shortcut_registrar_test PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(x11_shortcut_registrar_test PRIVATE tolva_platform_linux GTest::gtest)
add_test(NAME platform.x11_shortcut_registrar
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/platform/with_xvfb.sh $<TARGET_FILE:x11_shortcut_registrar_test>)

# Real D-Bus: with_dbus_session.sh starts a private session bus; the test plays the tray's watcher.
add_executable(sni_tray_test ${CMAKE_CURRENT_LIST_DIR}/platform/sni_tray_test.cpp)
target_include_directories(sni_tray_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(sni_tray_test PRIVATE ${TOLVA_WARNINGS})
target_compile_definitions(sni_tray_test PRIVATE
  TOLVA_TRAY_ICON_FILE="${CMAKE_CURRENT_LIST_DIR}/../../assets/icons/tray.svg")
target_link_libraries(sni_tray_test PRIVATE tolva_platform_linux GTest::gtest_main)
add_test(NAME platform.sni_tray
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/platform/with_dbus_session.sh $<TARGET_FILE:sni_tray_test>)

# The notification area the end-to-end suite starts late (tests/e2e/tray-late.test.mjs).
add_executable(fake_sni_watcher ${CMAKE_CURRENT_LIST_DIR}/platform/fake_sni_watcher_main.cpp)
target_include_directories(fake_sni_watcher PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(fake_sni_watcher PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(fake_sni_watcher PRIVATE tolva_platform_linux)

# Real D-Bus and X: one process owns the application's name, later starts are the same
# program run again.
add_executable(gtk_instance_test ${CMAKE_CURRENT_LIST_DIR}/platform/gtk_instance_test.cpp)
target_compile_options(gtk_instance_test PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(gtk_instance_test PRIVATE tolva_platform_linux GTest::gtest)
add_test(NAME platform.gtk_instance
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/platform/with_xvfb.sh ${CMAKE_CURRENT_LIST_DIR}/platform/with_dbus_session.sh
                 $<TARGET_FILE:gtk_instance_test>)
