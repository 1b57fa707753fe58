# Calls: reconnection of a call whose media broke down, on both sides, and the registration's part.
target_sources(tabulo_signaling PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling_call_reconnect.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/signaling_reconnect.cpp)
