target_sources(
  zenlark_server_tests
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/test_database.cpp
          ${CMAKE_CURRENT_LIST_DIR}/migrations_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/accounts_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sign_in_limits_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/quota_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/async_store_test.cpp)

# The PostgreSQL cases share one private server per build tree, started before
# them and stopped after them (also when they fail) by a ctest fixture pair. Its
# folder is under /tmp, named after the build tree so two trees never meet.
string(MD5 store_pg_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${store_pg_hash}" 0 12 store_pg_hash)
set(STORE_PG_DIR "/tmp/zenlark-pg-${store_pg_hash}")
set(STORE_PG_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../support/postgres.sh")
add_test(NAME store_postgres_start COMMAND bash "${STORE_PG_SCRIPT}" start "${STORE_PG_DIR}")
add_test(NAME store_postgres_stop COMMAND bash "${STORE_PG_SCRIPT}" stop "${STORE_PG_DIR}")
set_tests_properties(store_postgres_start PROPERTIES FIXTURES_SETUP store_postgres)
set_tests_properties(store_postgres_stop PROPERTIES FIXTURES_CLEANUP store_postgres)

# The discovered cases exist only once ctest reads the discovery results, so the
# fixture is attached by a ctest-time script that runs after them.
set(STORE_PG_URL "postgresql:///postgres?host=${STORE_PG_DIR}&user=zenlark")
configure_file(${CMAKE_CURRENT_LIST_DIR}/postgres_fixture.cmake.in ${CMAKE_BINARY_DIR}/store_postgres_fixture.cmake
               @ONLY)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL set_property DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
               TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/store_postgres_fixture.cmake)
