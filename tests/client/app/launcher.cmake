tabulo_test(launcher_api_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_api_test.cpp LIBS tabulo_app)

# The launcher API behind the real relay and webserver, driven by a python3-websockets web client.
add_executable(launcher_testbed ${CMAKE_CURRENT_LIST_DIR}/launcher_testbed.cpp)
target_link_libraries(launcher_testbed PRIVATE tabulo_shell)
add_test(NAME LauncherTestbed.WebClientAndLauncher
         COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/launcher_testbed_test.py
                 $<TARGET_FILE:launcher_testbed>)
set_tests_properties(LauncherTestbed.WebClientAndLauncher PROPERTIES TIMEOUT 120)
