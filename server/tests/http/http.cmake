target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/test_server.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/routing_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/limits_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/streaming_test.cpp)
