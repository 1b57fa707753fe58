# Hook keys and the key pad: the keys session on "/keys" and what keys do with calls (the hook keys'
# own file, signaling_hook_keys.cpp, is listed with their entry point in dtmfdev.cmake).
target_sources(tabulo_signaling PRIVATE ${CMAKE_CURRENT_LIST_DIR}/keys_session.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/signaling_call_hookkeys.cpp)
# The key pad serves the user's own processes only: their owner from the kernel's socket tables.
target_link_libraries(tabulo_signaling PUBLIC PeerOwner)
