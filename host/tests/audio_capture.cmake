# Microphone recorder tests; include()d from tests/CMakeLists.txt.

target_sources(tolva_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/audio_capture_test.cpp)

# Real PulseAudio: with_pulseaudio.sh starts a private daemon whose default source is a
# pipe, and makes espeak-ng speech to feed it.
add_executable(pulse_audio_input_test ${CMAKE_CURRENT_LIST_DIR}/platform/pulse_audio_input_test.cpp)
target_compile_options(pulse_audio_input_test PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(pulse_audio_input_test PRIVATE tolva_platform_linux GTest::gtest_main)
add_test(NAME platform.pulse_audio_input
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/platform/with_pulseaudio.sh $<TARGET_FILE:pulse_audio_input_test>)
