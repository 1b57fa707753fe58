# Start-up of the client core: the core thread, the start-up object, the local certificate and the
# start page.
target_sources(
  tabulo_app
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/coremain.cpp ${CMAKE_CURRENT_LIST_DIR}/appclientmain.cpp
          ${CMAKE_CURRENT_LIST_DIR}/client.cpp
          ${CMAKE_CURRENT_LIST_DIR}/localcert.cpp ${CMAKE_CURRENT_LIST_DIR}/startpage.cpp)
target_link_libraries(tabulo_app PUBLIC tabulo_appplatform tabulo_webserver tabulo_service)
