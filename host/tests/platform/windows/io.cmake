# The Windows screen grabber, WASAPI input, Winsock loopback listener and WinHTTP client
# against the real Win32 functions under Wine; include()d from tests/CMakeLists.txt.
# One program, one Wine start with everything it needs around it: a private PulseAudio
# daemon fed with speech (Wine's PulseAudio driver makes it the capture endpoint) and local
# HTTPS servers. A second start without the daemon, where Wine has no capture endpoint.
add_executable(windows_io_test
  ${CMAKE_CURRENT_LIST_DIR}/io_audio_input_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io_loopback_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io_screen_grabber_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io_winhttp_client_test.cpp
)
target_compile_options(windows_io_test PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(windows_io_test PRIVATE tolva_platform_windows GTest::gtest_main)
add_test(NAME platform.windows_io
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/io_audio_run.sh ${CMAKE_CURRENT_LIST_DIR}/io_https_run.sh
                 ${CMAKE_CURRENT_LIST_DIR}/with_wine.sh $<TARGET_FILE:windows_io_test>
                 --gtest_filter=-WasapiAudioInputWithoutDevice.*)
add_test(NAME platform.windows_io_no_audio_device
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_wine.sh $<TARGET_FILE:windows_io_test>
                 --gtest_filter=WasapiAudioInputWithoutDevice.*)
