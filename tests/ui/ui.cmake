# The web user interface in Debian's headless Chromium, with the running program and the test PBX, in a
# network namespace of its own (as root); screenshots go to ui-screenshots of the build folder.
add_test(NAME Tabulo.WebUserInterface
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/ui_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py ${CMAKE_BINARY_DIR}/ui-screenshots)
set_tests_properties(Tabulo.WebUserInterface PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
# What the start page says when the PBX refuses, is out of reach or the page lacks its address, and
# the log download of the headless program, in the same browser against the same peers.
add_test(NAME Tabulo.StartPageFaults
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/start_faults_test.py $<TARGET_FILE:tabulo>
                 ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py ${CMAKE_BINARY_DIR}/ui-screenshots
                 $<TARGET_FILE:tabulo-headless>)
set_tests_properties(Tabulo.StartPageFaults PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
