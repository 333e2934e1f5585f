# Download naming tests; include()d from tests/CMakeLists.txt.
target_sources(tolva_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/download_names_test.cpp)
