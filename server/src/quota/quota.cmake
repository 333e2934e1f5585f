target_sources(zenlark_server_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/quota.cpp ${CMAKE_CURRENT_LIST_DIR}/wording.cpp)
