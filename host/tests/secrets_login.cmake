# Credential store and browser sign-in tests; include() from tests/CMakeLists.txt.
# Needs tolva_core to hold src/secrets and src/login, and tolva_platform_linux to hold
# the Secret Service vault linked with libsecret-1.

add_executable(secrets_login_tests secrets_test.cpp login_test.cpp)
target_include_directories(secrets_login_tests PRIVATE .)
target_compile_options(secrets_login_tests PRIVATE ${TOLVA_WARNINGS})
if(WIN32)  # the sign-in over real sockets is the Windows listener's platform test
  target_link_libraries(secrets_login_tests PRIVATE tolva_core GTest::gtest_main)
else()
  target_link_libraries(secrets_login_tests PRIVATE tolva_platform_linux GTest::gtest_main)
endif()
tolva_gtest(secrets_login_tests)
if(WIN32)
  return()
endif()

# Against a real gnome-keyring in a D-Bus session of its own (the wrapper checks that the
# keyring is unlocked before the test runs).
add_executable(secret_service_vault_test platform/secret_service_vault_test.cpp)
target_compile_options(secret_service_vault_test PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(secret_service_vault_test PRIVATE tolva_platform_linux PkgConfig::LIBSECRET GTest::gtest_main)
add_test(NAME platform.secret_service_vault
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform/with_secret_service.sh $<TARGET_FILE:secret_service_vault_test>
                 --gtest_filter=-SecretServiceVaultLocked.*:SecretServiceVaultPrompt.*)
# The same keyring, locked by the test, with no display for an unlock prompt (the keyring
# then answers as if the user dismissed it).
add_test(NAME platform.secret_service_vault_locked
         COMMAND env -u DISPLAY -u WAYLAND_DISPLAY ${CMAKE_CURRENT_SOURCE_DIR}/platform/with_secret_service.sh
                 $<TARGET_FILE:secret_service_vault_test> --gtest_filter=SecretServiceVaultLocked.*)
# The same, with the keyring's real unlock prompt on a private X display, answered with
# xdotool.
add_test(NAME platform.secret_service_vault_prompt
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform/with_xvfb.sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/with_secret_service.sh
                 $<TARGET_FILE:secret_service_vault_test> --gtest_filter=SecretServiceVaultPrompt.*)
