target_sources(
  zenlark_server_tests
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/id_token_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/loopback_redirect_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/oidc_request_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sessions_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sign_in_fixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/email_rules_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/mailer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/email_sign_in_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/google_sign_in_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fake_oidc_test.cpp)
