# The registry of embedded web files.
target_sources(tabulo_webserver PRIVATE ${CMAKE_CURRENT_LIST_DIR}/httpfile.cpp)

# The files of client/web, embedded as registered web files. An object library, so that the
# files' static registrations are linked even though nothing refers to them by name.
file(GLOB_RECURSE tabulo_web_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/client/web/*)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/web_files.cpp
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/embed_web.py ${PROJECT_SOURCE_DIR}/client/web
          ${CMAKE_CURRENT_BINARY_DIR}/web_files.cpp
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/embed_web.py ${tabulo_web_files}
  COMMENT "Embedding client/web")
add_library(tabulo_web OBJECT ${CMAKE_CURRENT_BINARY_DIR}/web_files.cpp)
target_link_libraries(tabulo_web PUBLIC tabulo_webserver)
