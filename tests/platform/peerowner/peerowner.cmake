# The peer-user lookup of both programs' local servers, on made-up socket tables and a real connection.
tabulo_test(peerowner_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_owner_test.cpp LIBS PeerOwner)
