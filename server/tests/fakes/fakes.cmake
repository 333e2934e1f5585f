target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/oidc_keys.cpp ${CMAKE_CURRENT_LIST_DIR}/smtp_server.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/temp_dir.cpp)
target_compile_definitions(zenlark_server_tests PRIVATE ZENLARK_TEST_FAKES_DIR="${CMAKE_CURRENT_LIST_DIR}")
