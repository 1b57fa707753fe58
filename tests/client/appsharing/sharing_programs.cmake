# Two running programs in a call through the test PBX share a window of Xvfb over a real data channel: the web UI's side of each
# (tests/peers/mediaui.py) connects their sharing channels, the viewer (tests/peers/sharing_viewer.py)
# reads the viewing program's container and answers through it; given control, the viewer's mouse
# and keys reach the window and the sharing program's shell.
add_executable(appsharing_sharing_window ${CMAKE_CURRENT_LIST_DIR}/sharing_window.cpp)
target_include_directories(appsharing_sharing_window PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(appsharing_sharing_window PRIVATE X11::X11 X11::Xrandr)
add_test(NAME Tabulo.SharedWindowReachesTheOtherProgramsViewer
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_sharing_test.py $<TARGET_FILE:tabulo>
                 $<TARGET_FILE:appsharing_sharing_window> ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py)
set_tests_properties(Tabulo.SharedWindowReachesTheOtherProgramsViewer PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
add_test(NAME Tabulo.ClosedSharingSessionEndsItsShare
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_sharing_test.py $<TARGET_FILE:tabulo>
                 $<TARGET_FILE:appsharing_sharing_window> ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py sessions)
set_tests_properties(Tabulo.ClosedSharingSessionEndsItsShare PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
add_test(NAME Tabulo.SharingEndsWithItsXServer
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_sharing_test.py $<TARGET_FILE:tabulo>
                 $<TARGET_FILE:appsharing_sharing_window> ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py display)
set_tests_properties(Tabulo.SharingEndsWithItsXServer PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
add_test(NAME Tabulo.RemoteInputLandsOnTheSharedMonitor
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tabulo_sharing_test.py $<TARGET_FILE:tabulo>
                 $<TARGET_FILE:appsharing_sharing_window> ${PROJECT_SOURCE_DIR}/tests/peers/testpbx.py monitors)
set_tests_properties(Tabulo.RemoteInputLandsOnTheSharedMonitor PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
