# The address books of this platform and its search worker.
tabulo_test(address_book_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/address_book_test.cpp LIBS tabulo_contacts)
# The desktop's books: Debian's data server on a private bus, filled by tests/peers/desktop_books.py.
tabulo_test(desktop_books_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_books_test.cpp LIBS tabulo_contacts)
target_compile_definitions(desktop_books_test PRIVATE DESKTOP_BOOKS_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/desktop_books.py")
