# The Windows implementations of the platform interfaces and the program. Every .cpp under
# src/platform/windows/ belongs to the library except main.cpp, which is the program's;
# every .rc there (or under resources/) is compiled into the program.
enable_language(RC)

set(TOLVA_WINDOWS_DIR "${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows")
file(GLOB TOLVA_WINDOWS_PLATFORM_SOURCES CONFIGURE_DEPENDS "${TOLVA_WINDOWS_DIR}/*.cpp")
list(FILTER TOLVA_WINDOWS_PLATFORM_SOURCES EXCLUDE REGEX "/main\\.cpp$")

set(TOLVA_WINDOWS_SYSTEM_LIBRARIES
    user32 gdi32 shell32 shlwapi ole32 oleaut32 uuid advapi32 comctl32 dwmapi shcore version
    ws2_32 bcrypt crypt32 winhttp ksuser avrt)
# Unicode Win32 names, no min/max macros, the Windows 10 API.
set(TOLVA_WINDOWS_DEFINITIONS UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

if(TOLVA_WINDOWS_PLATFORM_SOURCES)
  add_library(tolva_platform_windows STATIC ${TOLVA_WINDOWS_PLATFORM_SOURCES})
  target_compile_options(tolva_platform_windows PRIVATE ${TOLVA_WARNINGS})
  target_compile_definitions(tolva_platform_windows PUBLIC ${TOLVA_WINDOWS_DEFINITIONS})
  target_link_libraries(tolva_platform_windows PUBLIC tolva_core tolva::webview2 ${TOLVA_WINDOWS_SYSTEM_LIBRARIES})
else()
  add_library(tolva_platform_windows INTERFACE)
  target_compile_definitions(tolva_platform_windows INTERFACE ${TOLVA_WINDOWS_DEFINITIONS})
  target_link_libraries(tolva_platform_windows INTERFACE tolva_core tolva::webview2 ${TOLVA_WINDOWS_SYSTEM_LIBRARIES})
endif()

# zenlark.exe: a GUI program (no console window) with the UI's files embedded.
function(tolva_add_windows_app asset_table)
  set(main "${TOLVA_WINDOWS_DIR}/main.cpp")
  file(GLOB resources CONFIGURE_DEPENDS "${TOLVA_WINDOWS_DIR}/*.rc" "${TOLVA_WINDOWS_DIR}/resources/*.rc")
  add_executable(zenlark WIN32 "${main}" ${resources} "${asset_table}")
  target_compile_options(zenlark PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TOLVA_WARNINGS}>)
  target_link_libraries(zenlark PRIVATE tolva_platform_windows)
  # A wide-character entry point (wWinMain) needs mingw's Unicode start-up code.
  file(READ "${main}" text)
  if(text MATCHES "wWinMain")
    target_link_options(zenlark PRIVATE -municode)
  endif()
  if(TOLVA_WEBVIEW2_LOADER_DLL AND EXISTS "${TOLVA_WEBVIEW2_LOADER_DLL}")
    add_custom_command(TARGET zenlark POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${TOLVA_WEBVIEW2_LOADER_DLL}" "$<TARGET_FILE_DIR:zenlark>")
  endif()
endfunction()
