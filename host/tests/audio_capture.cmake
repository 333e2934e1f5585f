# Microphone recorder tests; include() from tests/CMakeLists.txt. Defines the recorder's
# library (tolva_audio_capture, portable) and the PulseAudio input
# (tolva_pulse_audio_input, linked with libpulse) for the app to link as well.

file(GLOB TOLVA_AUDIO_CAPTURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../src/audio_capture/*.cpp)
add_library(tolva_audio_capture STATIC ${TOLVA_AUDIO_CAPTURE_SOURCES})
target_compile_options(tolva_audio_capture PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(tolva_audio_capture PUBLIC tolva_core)

pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
add_library(tolva_pulse_audio_input STATIC ${CMAKE_CURRENT_LIST_DIR}/../src/platform/linux/pulse_audio_input.cpp)
target_compile_options(tolva_pulse_audio_input PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(tolva_pulse_audio_input PUBLIC tolva_core PkgConfig::LIBPULSE)

target_sources(tolva_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/audio_capture_test.cpp)
target_link_libraries(tolva_unit_tests PRIVATE tolva_audio_capture)

# Real PulseAudio: with_pulseaudio.sh starts a private daemon whose default source is a
# pipe, and makes espeak-ng speech to feed it.
add_executable(pulse_audio_input_test ${CMAKE_CURRENT_LIST_DIR}/platform/pulse_audio_input_test.cpp)
target_compile_options(pulse_audio_input_test PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(pulse_audio_input_test PRIVATE tolva_pulse_audio_input tolva_audio_capture GTest::gtest_main)
add_test(NAME platform.pulse_audio_input
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/platform/with_pulseaudio.sh $<TARGET_FILE:pulse_audio_input_test>)
