# The program tabulo in processes of its own (network namespaces of their own where addresses move),
# as tabulo-headless: in a desktop session tabulo would open its window and hand a second start over.
tabulo_test(tabulo_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tabulo_program_test.cpp LIBS tabulo_core)
target_compile_definitions(
  tabulo_program_test PRIVATE TABULO_PROGRAM="$<TARGET_FILE:tabulo-headless>"
                              TEST_PBX_SCRIPT="${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py"
                              PBX_DRIVER="${CMAKE_CURRENT_LIST_DIR}/tabulo_pbx_driver.py"
                              TABULO_DESKTOP_PROGRAM="$<TARGET_FILE:tabulo>")
add_dependencies(tabulo_program_test tabulo-headless tabulo)
# Emergency numbers in every spelling through the control socket and tabulo_intents reach no PBX.
add_test(NAME Tabulo.EmergencyNumbersReachNoPbx
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_emergency_test.py $<TARGET_FILE:tabulo-headless>
                 $<TARGET_FILE:tabulo_intents> ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.EmergencyNumbersReachNoPbx PROPERTIES TIMEOUT 120)
