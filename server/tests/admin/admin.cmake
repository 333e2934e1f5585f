# Run through the real zenlark-server executable (ZENLARK_SERVER_BINARY, from tests/http).
target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/admin_test.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/revocation_test.cpp)
