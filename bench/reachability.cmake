# The network's reachability for the core: a veth end down and up in a network namespace, the time to
# the rules' report beside a bare GLib monitor's "network-changed".
tabulo_bench(reachability SOURCES ${CMAKE_CURRENT_LIST_DIR}/reachability_bench.cpp LIBS tabulo_shell_desktop_services)
