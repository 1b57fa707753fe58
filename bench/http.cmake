# Requests parsed per second beside http-parser.
tabulo_bench(http SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp LIBS tabulo_service ${HTTP_PARSER_LIBRARY})

# Websocket echo round trips of our client and of a websocketpp client against one websocketpp
# server. websocketpp 0.8.2 builds only as C++17: the server and the websocketpp client are C++17.
add_library(bench_ws_echo_server STATIC ${CMAKE_CURRENT_LIST_DIR}/ws_echo_server.cpp)
set_target_properties(bench_ws_echo_server PROPERTIES CXX_STANDARD 17)
target_include_directories(bench_ws_echo_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_ws_echo_server PUBLIC Threads::Threads)
tabulo_bench(websocket SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_bench.cpp LIBS tabulo_service bench_ws_echo_server)
tabulo_bench(websocketpp SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocketpp_bench.cpp LIBS bench_ws_echo_server)
set_target_properties(bench_websocketpp PROPERTIES CXX_STANDARD 17)
