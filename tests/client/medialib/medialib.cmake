# The media websockets' description tables.
tabulo_test(media_tables_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_tables_test.cpp LIBS tabulo_medialib)
# The media service behind the real webserver with a Python web UI and scripted media sessions.
tabulo_test(media_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_service_test.cpp
                                       ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp LIBS tabulo_medialib tabulo_signaling)
target_compile_definitions(media_service_test PRIVATE UI_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/ui_client.py")
# The running program's media websockets with the web UI's media side, in a namespace of their own.
add_test(NAME Tabulo.MediaWebsockets COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_medialib_test.py
                                             $<TARGET_FILE:tabulo>)
set_tests_properties(Tabulo.MediaWebsockets PROPERTIES TIMEOUT 180)
# The web UI's audio and application-sharing channels with a browser as their peer, in a namespace of its own.
tabulo_test(media_browser_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_browser_test.cpp
                                       ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp LIBS tabulo_medialib)
target_compile_definitions(media_browser_test PRIVATE MEDIAUI_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/mediaui.py"
                                                      WEBRTC_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/webrtcpeer.py")
# The web UI's video channel with a media session of the test as its far end, in a namespace of its
# own: key-frame requests of the far end reach the camera's encoder; a window of Xvfb shown as video keeps
# its budget and answers NACKs of its key frames.
tabulo_test(media_video_repair_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_video_repair_test.cpp
                                            ${PROJECT_SOURCE_DIR}/tests/support/tls_test_util.cpp
            LIBS tabulo_medialib tabulo_video tabulo_shell tabulo_media X11::X11)
target_compile_definitions(media_video_repair_test PRIVATE MEDIAUI_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/mediaui.py")
# A flood of channel allocations on one media websocket of the running program, in a namespace of its own.
add_test(NAME Tabulo.MediaChannelFloodIsBounded COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_media_flood_test.py
                                                        $<TARGET_FILE:tabulo-headless>)
set_tests_properties(Tabulo.MediaChannelFloodIsBounded PROPERTIES TIMEOUT 180)
