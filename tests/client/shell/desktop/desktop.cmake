# The desktop notification centre against python3-dbusmock's notification server on a private bus, with
# images from a local HTTP server of the test; the push messages' reading against the test's push maker.
# One program of its own: GLib's per-process state is not a leak.
tabulo_test(shell_desktop_notifications_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/notifications_test.cpp ${CMAKE_CURRENT_LIST_DIR}/push_payload_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/push_handler_test.cpp
            LIBS tabulo_shell_desktop tabulo_shell_bridge)
target_compile_definitions(shell_desktop_notifications_test PRIVATE IMAGE_SERVER="${CMAKE_CURRENT_LIST_DIR}/image_server.py"
                                                                    PUSH_MAKER="${CMAKE_CURRENT_LIST_DIR}/push_maker.py")
