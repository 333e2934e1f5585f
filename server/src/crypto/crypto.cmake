target_sources(zenlark_server_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/base64url.cpp ${CMAKE_CURRENT_LIST_DIR}/hash.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/random.cpp)
