# Two whole servers on one database. The cases are named per backend (".../postgres"),
# so tests/store's ctest script gives the PostgreSQL ones its private server.
target_sources(zenlark_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/instance.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/two_instances_test.cpp)
