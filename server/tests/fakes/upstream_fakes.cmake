# The provider fakes: a library the tests link, and a standalone executable.
add_library(zenlark_upstream_fakes STATIC ${CMAKE_CURRENT_LIST_DIR}/upstream_fakes.cpp)
target_include_directories(zenlark_upstream_fakes PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_options(zenlark_upstream_fakes PRIVATE ${SERVER_WARNINGS})
target_link_libraries(zenlark_upstream_fakes PUBLIC zenlark_server_core)
target_link_libraries(zenlark_server_tests PRIVATE zenlark_upstream_fakes)

add_executable(zenlark_fake_upstreams ${CMAKE_CURRENT_LIST_DIR}/fake_upstreams_main.cpp)
target_compile_options(zenlark_fake_upstreams PRIVATE ${SERVER_WARNINGS})
target_link_libraries(zenlark_fake_upstreams PRIVATE zenlark_upstream_fakes)
add_dependencies(zenlark_server_tests zenlark_fake_upstreams)
target_compile_definitions(zenlark_server_tests PRIVATE ZENLARK_FAKE_UPSTREAMS_BINARY="$<TARGET_FILE:zenlark_fake_upstreams>")
