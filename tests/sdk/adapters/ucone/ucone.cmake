# The UC-One bridge against its Python peer on the fixed port 5505.
tabulo_test(sdk_ucone_bridge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ucone_bridge_test.cpp
  LIBS UcOneBridge SoftphoneHub KoltCallControlSdk Poco::JSON
  RESOURCE_LOCK port_5505)
target_compile_definitions(sdk_ucone_bridge_test PRIVATE UCONE_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ucone_client.py")
