# The desktop's address books: the contacts worker beside the data server's own query.
tabulo_bench(contacts SOURCES ${CMAKE_CURRENT_LIST_DIR}/contacts_bench.cpp LIBS tabulo_contacts)
target_compile_definitions(bench_contacts PRIVATE DESKTOP_BOOKS_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/desktop_books.py")
