# The Win32 shell and the WebView2 page host: the shell's windows and the page host's
# protocol under Wine, and zenlark.exe where no WebView2 Runtime is installed. Also gives
# the program its icon (built from assets/icons/logo.svg) and WebView2.h its one missing
# MinGW header.
set(_windows_src "${PROJECT_SOURCE_DIR}/src/platform/windows")
target_include_directories(tolva_platform_windows SYSTEM PUBLIC "${_windows_src}/webview2_shim")

if(TARGET zenlark)
  find_program(TOLVA_RSVG_CONVERT rsvg-convert REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_icon_dir "${CMAKE_BINARY_DIR}/generated/icon")
  add_custom_command(
    OUTPUT "${_icon_dir}/zenlark.ico"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_icon_dir}"
    COMMAND Python3::Interpreter "${_windows_src}/resources/svg_to_ico.py" "${PROJECT_SOURCE_DIR}/../assets/icons/logo.svg"
            "${_icon_dir}/zenlark.ico"
    DEPENDS "${_windows_src}/resources/svg_to_ico.py" "${PROJECT_SOURCE_DIR}/../assets/icons/logo.svg"
    VERBATIM)
  add_custom_target(zenlark_icon DEPENDS "${_icon_dir}/zenlark.ico")
  add_dependencies(zenlark zenlark_icon)
  target_include_directories(zenlark PRIVATE "${_icon_dir}" "${_windows_src}/resources")
endif()

add_executable(shell_test ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shell_protocol_test.cpp)
target_compile_options(shell_test PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(shell_test PRIVATE tolva_platform_windows GTest::gtest_main)
add_test(NAME platform.windows.shell COMMAND shell_test)

if(TARGET zenlark)
  add_executable(shell_missing_runtime_test ${CMAKE_CURRENT_LIST_DIR}/shell_missing_runtime_test.cpp)
  target_compile_options(shell_missing_runtime_test PRIVATE ${TOLVA_WARNINGS})
  target_link_libraries(shell_missing_runtime_test PRIVATE tolva_platform_windows GTest::gtest_main)
  add_dependencies(shell_missing_runtime_test zenlark)
  add_test(NAME platform.windows.shell_missing_runtime COMMAND shell_missing_runtime_test)
  set_tests_properties(platform.windows.shell_missing_runtime PROPERTIES
    ENVIRONMENT "ZENLARK_EXE=$<TARGET_FILE:zenlark>;WEBVIEW2_LOADER_DLL=${TOLVA_WEBVIEW2_LOADER_DLL}")
endif()
