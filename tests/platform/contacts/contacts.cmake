# The address books of this platform and its search worker.
tabulo_test(address_book_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/address_book_test.cpp LIBS tabulo_contacts)
# The desktop's books: Debian's data server on a private bus, filled by tests/peers/desktop_books.py.
tabulo_test(desktop_books_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_books_test.cpp LIBS tabulo_contacts)
target_compile_definitions(desktop_books_test PRIVATE DESKTOP_BOOKS_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/desktop_books.py")
# The running program on a private desktop session with the data server: a search and a picture.
add_test(NAME Tabulo.DesktopAddressBookSearchAndPicture
         COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/tabulo_desktop_books_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/desktop_books.py)
set_tests_properties(Tabulo.DesktopAddressBookSearchAndPicture PROPERTIES TIMEOUT 120)
