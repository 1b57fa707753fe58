# The plug-in side against a stand-in webserver on a Unix-domain socket.
tabulo_test(webserver_plugin_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webserver_plugin_test.cpp
            LIBS tabulo_webserver tabulo_web)

# The test bed: the real webserver with a plug-in whose service answers every request kind, and
# test web files of its own embedded behind a prefix; curl drives it from a Python test.
set(testbed_web ${CMAKE_CURRENT_BINARY_DIR}/testbed_web)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/testbed_web_files.cpp
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/make_testbed_web.py ${testbed_web}
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/embed_web.py ${testbed_web}
          ${CMAKE_CURRENT_BINARY_DIR}/testbed_web_files.cpp
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_testbed_web.py ${PROJECT_SOURCE_DIR}/cmake/embed_web.py
  COMMENT "Embedding the test bed's web files")
add_executable(webserver_testbed ${CMAKE_CURRENT_LIST_DIR}/testbed.cpp ${CMAKE_CURRENT_BINARY_DIR}/testbed_web_files.cpp)
target_link_libraries(webserver_testbed PRIVATE tabulo_webserver)
add_test(NAME WebserverTestbed.HttpClientsAgainstThePluginSide
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/testbed_test.py $<TARGET_FILE:webserver_testbed> ${testbed_web})
set_tests_properties(WebserverTestbed.HttpClientsAgainstThePluginSide PROPERTIES TIMEOUT 120)

tabulo_test(webserver_plugin_parts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_parts_test.cpp LIBS tabulo_webserver)
add_test(NAME WebserverTestbed.WebsocketLibraryAndDigestClients
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/testbed_ws_auth_test.py $<TARGET_FILE:webserver_testbed>)
set_tests_properties(WebserverTestbed.WebsocketLibraryAndDigestClients PROPERTIES TIMEOUT 120)
