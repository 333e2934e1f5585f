target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/message_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/smtp_test.cpp ${CMAKE_CURRENT_LIST_DIR}/smtp_url_test.cpp)
