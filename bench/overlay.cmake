# overlaybench: the overlay's onUpdateMessage with a 100-character text
# against texts of ten million characters, as a lobby peer may send, and the
# event loop's pass after each, offscreen.
add_executable(overlaybench ${CMAKE_CURRENT_LIST_DIR}/overlaybench.cpp)
target_link_libraries(overlaybench PRIVATE lumo_shell)
