target_sources(
  zenlark_server_core
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/upstream.cpp
          ${CMAKE_CURRENT_LIST_DIR}/relay.cpp
          ${CMAKE_CURRENT_LIST_DIR}/usage.cpp
          ${CMAKE_CURRENT_LIST_DIR}/message_check.cpp
          ${CMAKE_CURRENT_LIST_DIR}/audio.cpp
          ${CMAKE_CURRENT_LIST_DIR}/youtube.cpp
          ${CMAKE_CURRENT_LIST_DIR}/messages.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transcribe.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transcript.cpp
          ${CMAKE_CURRENT_LIST_DIR}/routes.cpp)
