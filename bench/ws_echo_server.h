#pragma once

#include <cstdint>

// The websocket echo server both websocket benchmarks talk to: websocketpp over asio on a thread
// of its own, listening on 127.0.0.1 with a port the system chose. Built as C++17.
uint16_t ws_echo_server_start();
void ws_echo_server_stop();
