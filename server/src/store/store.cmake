target_sources(
  zenlark_server_core
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/types.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sqlite_connection.cpp
          ${CMAKE_CURRENT_LIST_DIR}/postgres_connection.cpp
          ${CMAKE_CURRENT_LIST_DIR}/migrations.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sql_store.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sql_quota.cpp)
