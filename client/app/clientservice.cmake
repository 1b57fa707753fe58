# The client service "/client": its sessions of the web user interface, the log download and the GET
# requests the client main object answers (certificate profile, files of the platform).
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_client_session.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/task_get_log.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/webserver_get_tasks.cpp)
