target_sources(
  zenlark_server_tests
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/proxy_fixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/request_parts_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/upstream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transcription_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fake_executable_test.cpp)
