target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/id_token_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/loopback_redirect_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/oidc_request_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/sessions_test.cpp)
