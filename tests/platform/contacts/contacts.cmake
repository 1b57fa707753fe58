# The address book of this platform and its search worker.
tabulo_test(address_book_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/address_book_test.cpp LIBS tabulo_contacts)
