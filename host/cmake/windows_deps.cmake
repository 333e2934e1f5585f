# The host's libraries for the Windows build, as scripts/windows-deps.sh leaves them under
# TOLVA_WINDOWS_DEPS (set by the toolchain file): libjpeg-turbo and Brotli built from
# Debian's source packages, GoogleTest from Debian's sources, the header-only JSON, spdlog
# and fmt, and the WebView2 SDK restored from NuGet.
if(NOT TOLVA_WINDOWS_DEPS OR NOT EXISTS "${TOLVA_WINDOWS_DEPS}/ready")
  message(FATAL_ERROR
    "The Windows libraries are missing under '${TOLVA_WINDOWS_DEPS}': run `bash scripts/windows-deps.sh` first "
    "(`make windows` does), and configure with -DCMAKE_TOOLCHAIN_FILE=host/cmake/mingw-w64-x86_64.cmake.")
endif()
set(_deps "${TOLVA_WINDOWS_DEPS}")

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include")

# spdlog (header-only unless told otherwise; Debian's uses the outside fmt) and fmt as
# headers only: Debian's packages ship no Windows libraries.
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

add_library(tolva::turbojpeg STATIC IMPORTED)
set_target_properties(tolva::turbojpeg PROPERTIES
  IMPORTED_LOCATION "${_deps}/lib/libturbojpeg.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include")

add_library(tolva_brotli_common STATIC IMPORTED)
set_target_properties(tolva_brotli_common PROPERTIES IMPORTED_LOCATION "${_deps}/lib/libbrotlicommon-static.a")
foreach(_part dec enc)
  add_library(tolva_brotli_${_part} STATIC IMPORTED)
  set_target_properties(tolva_brotli_${_part} PROPERTIES
    IMPORTED_LOCATION "${_deps}/lib/libbrotli${_part}-static.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
    INTERFACE_LINK_LIBRARIES tolva_brotli_common)
endforeach()
add_library(tolva::brotli INTERFACE IMPORTED)
set_target_properties(tolva::brotli PROPERTIES INTERFACE_LINK_LIBRARIES "tolva_brotli_dec;tolva_brotli_enc")

# GoogleTest's own package files (lib/cmake/GTest), found through CMAKE_FIND_ROOT_PATH.
find_package(GTest CONFIG REQUIRED)

# The WebView2 SDK: headers and the loader. Without it the page host is built against the
# platform interface only, and the program cannot show its pages.
set(TOLVA_WEBVIEW2_SDK "" CACHE PATH "WebView2 SDK folder (build/native of Microsoft.Web.WebView2)")
if(NOT TOLVA_WEBVIEW2_SDK)
  file(GLOB _webview2 LIST_DIRECTORIES true "${_deps}/webview2/build/native")
  if(_webview2)
    set(TOLVA_WEBVIEW2_SDK "${_webview2}" CACHE PATH "WebView2 SDK folder (build/native of Microsoft.Web.WebView2)" FORCE)
  endif()
endif()
if(TOLVA_WEBVIEW2_SDK AND EXISTS "${TOLVA_WEBVIEW2_SDK}/include/WebView2.h")
  set(TOLVA_HAVE_WEBVIEW2 ON)
  add_library(tolva::webview2 INTERFACE IMPORTED)
  set_target_properties(tolva::webview2 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TOLVA_WEBVIEW2_SDK}/include"
    INTERFACE_COMPILE_DEFINITIONS "TOLVA_HAVE_WEBVIEW2=1")
  # WebView2Loader.dll, shipped beside zenlark.exe when the page host loads it.
  set(TOLVA_WEBVIEW2_LOADER_DLL "${TOLVA_WEBVIEW2_SDK}/x64/WebView2Loader.dll")
  message(STATUS "WebView2 SDK: ${TOLVA_WEBVIEW2_SDK}")
else()
  set(TOLVA_HAVE_WEBVIEW2 OFF)
  add_library(tolva::webview2 INTERFACE IMPORTED)
  set_target_properties(tolva::webview2 PROPERTIES INTERFACE_COMPILE_DEFINITIONS "TOLVA_HAVE_WEBVIEW2=0")
  message(WARNING
    "The WebView2 SDK was not restored (see scripts/windows-deps.sh): the page host is built against the platform "
    "interface only and zenlark.exe cannot show its pages. Restore it with `bash scripts/windows-deps.sh` on a machine "
    "that reaches the NuGet source, then configure again.")
endif()
unset(_deps)
