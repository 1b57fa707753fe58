# The sharing messages, the screen buffer with its sinks, the remote-control sessions, the
# executor of remote input, the clipboard transfers and the conference relay.
target_sources(tabulo_appsharing PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sharing_messages.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/screen_buffer.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/remote_control_session.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/remote_control.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/clipboard.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/conference.cpp)
