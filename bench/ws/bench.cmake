# The websocket load client used by bench/ws/run.sh.
add_executable(ws_load ${CMAKE_CURRENT_LIST_DIR}/ws_load.cpp)
target_link_libraries(ws_load PRIVATE absensi_headers Boost::headers Threads::Threads)
set_target_properties(ws_load PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
