target_sources(zenlark_server_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/id_token.cpp ${CMAKE_CURRENT_LIST_DIR}/jwks.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/loopback_redirect.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/oidc_discovery.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/oidc_request.cpp ${CMAKE_CURRENT_LIST_DIR}/url_rules.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/sessions.cpp)
