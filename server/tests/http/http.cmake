target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/test_server.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/routing_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/limits_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/streaming_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/body_streaming_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/tls_files.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/tls_test.cpp)
# The executable's own tests run the built zenlark-server.
target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/process.cpp ${CMAKE_CURRENT_LIST_DIR}/executable_test.cpp)
add_dependencies(zenlark_server_tests zenlark-server)
target_compile_definitions(zenlark_server_tests PRIVATE ZENLARK_SERVER_BINARY="$<TARGET_FILE:zenlark-server>")
