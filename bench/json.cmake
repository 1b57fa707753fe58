# rapidjson is header-only and found on the default include path.
tabulo_bench(json SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp LIBS tabulo_core simdjson::simdjson pugixml::pugixml)
