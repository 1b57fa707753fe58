# External apps and the local contacts: providers on the API bus for the web applications.
target_sources(tabulo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/external_apps.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/external_apps_api_provider.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/contacts_api_provider.cpp)
