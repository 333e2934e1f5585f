# The OpenID provider fake: in the test program, and as its own executable for the
# app's end-to-end tests.
target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/oidc_provider.cpp)
add_executable(zenlark_fake_oidc ${CMAKE_CURRENT_LIST_DIR}/fake_oidc_main.cpp ${CMAKE_CURRENT_LIST_DIR}/oidc_provider.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/oidc_keys.cpp)
target_include_directories(zenlark_fake_oidc PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_options(zenlark_fake_oidc PRIVATE ${SERVER_WARNINGS})
target_link_libraries(zenlark_fake_oidc PRIVATE zenlark_server_core)
target_compile_definitions(zenlark_server_tests PRIVATE ZENLARK_FAKE_OIDC="$<TARGET_FILE:zenlark_fake_oidc>")
add_dependencies(zenlark_server_tests zenlark_fake_oidc)
