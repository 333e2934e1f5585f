target_sources(zenlark_server_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/services.cpp
)
