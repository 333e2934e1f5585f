target_sources(zenlark_server_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/reply.cpp ${CMAKE_CURRENT_LIST_DIR}/router.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/cors.cpp ${CMAKE_CURRENT_LIST_DIR}/exchange.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/connection.cpp ${CMAKE_CURRENT_LIST_DIR}/server.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/health.cpp ${CMAKE_CURRENT_LIST_DIR}/tls.cpp)
