# The core thread's request words, signal pipe and stop handshake, with a test body on the thread.
tabulo_test(app_coremain_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/coremain_test.cpp LIBS tabulo_app)
