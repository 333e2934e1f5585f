# Microphone recorder tests; include()d from tests/CMakeLists.txt.

target_sources(tolva_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/audio_capture_test.cpp)

# The WAV writer's own source, built with the float-cast sanitizer made fatal: an
# undefined float-to-integer conversion fails the test wherever the hardware would hide it.
set(TOLVA_FLOAT_CAST_CHECK -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
if(WIN32)  # mingw-w64 has no sanitizer runtime: the check traps instead
  set(TOLVA_FLOAT_CAST_CHECK -fsanitize=float-cast-overflow -fsanitize-undefined-trap-on-error)
endif()
add_executable(wav_conversion_test ${CMAKE_CURRENT_LIST_DIR}/wav_conversion_test.cpp
                                   ${PROJECT_SOURCE_DIR}/src/audio_capture/wav.cpp)
target_include_directories(wav_conversion_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(wav_conversion_test PRIVATE ${TOLVA_WARNINGS} ${TOLVA_FLOAT_CAST_CHECK})
target_link_options(wav_conversion_test PRIVATE ${TOLVA_FLOAT_CAST_CHECK})
target_link_libraries(wav_conversion_test PRIVATE GTest::gtest_main)
tolva_gtest(wav_conversion_test)
if(WIN32)
  return()
endif()

# Real PulseAudio: with_pulseaudio.sh starts a private daemon whose default source is a
# pipe, and makes espeak-ng speech to feed it.
add_executable(pulse_audio_input_test ${CMAKE_CURRENT_LIST_DIR}/platform/pulse_audio_input_test.cpp)
target_compile_options(pulse_audio_input_test PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(pulse_audio_input_test PRIVATE tolva_platform_linux GTest::gtest_main)
add_test(NAME platform.pulse_audio_input
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/platform/with_pulseaudio.sh $<TARGET_FILE:pulse_audio_input_test>)
