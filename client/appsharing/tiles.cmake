# Tile grid, change detection and numbering, and the coding pass that runs them on a worker thread.
target_sources(tabulo_appsharing PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tile_grid.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/encode_application_task.cpp)
