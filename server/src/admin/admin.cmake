target_sources(
  zenlark_server_core
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/admin.cpp
          ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dates.cpp
          ${CMAKE_CURRENT_LIST_DIR}/table.cpp
          ${CMAKE_CURRENT_LIST_DIR}/users.cpp
          ${CMAKE_CURRENT_LIST_DIR}/quotas.cpp
          ${CMAKE_CURRENT_LIST_DIR}/usage.cpp)
