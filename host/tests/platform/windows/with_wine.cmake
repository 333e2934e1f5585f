# with_wine.sh itself, include()d from tests/CMakeLists.txt: many runs started at once into
# a prefix with nothing of it running share one display, and --stop leaves nothing behind.
# The test stops the prefix between its rounds, so it runs alone.
add_executable(wine_display_probe ${CMAKE_CURRENT_LIST_DIR}/wine_display_probe.cpp)
target_compile_options(wine_display_probe PRIVATE ${TOLVA_WARNINGS})
add_test(NAME platform.windows.with_wine
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_wine_test.sh ${CMAKE_CURRENT_LIST_DIR}/with_wine.sh
                 $<TARGET_FILE:wine_display_probe>)
set_tests_properties(platform.windows.with_wine PROPERTIES RUN_SERIAL TRUE)
