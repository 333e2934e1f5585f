target_sources(zenlark_server_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/message.cpp ${CMAKE_CURRENT_LIST_DIR}/sign_in_mail.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/smtp.cpp ${CMAKE_CURRENT_LIST_DIR}/smtp_url.cpp)
