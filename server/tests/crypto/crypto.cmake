target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/base64url_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/hash_test.cpp ${CMAKE_CURRENT_LIST_DIR}/random_test.cpp)
