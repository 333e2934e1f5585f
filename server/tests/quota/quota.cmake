target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/quota_route_test.cpp ${CMAKE_CURRENT_LIST_DIR}/held_test.cpp)
