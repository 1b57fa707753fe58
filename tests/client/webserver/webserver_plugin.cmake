# The plug-in side against a stand-in webserver on a Unix-domain socket.
tabulo_test(webserver_plugin_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webserver_plugin_test.cpp
            LIBS tabulo_webserver tabulo_web)
