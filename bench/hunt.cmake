# huntbench: events per second of the hunt state machine, fed one million
# events taken from a generated game log, beside the parser's own rate.
add_executable(huntbench ${CMAKE_CURRENT_LIST_DIR}/huntbench.cpp)
target_include_directories(huntbench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(huntbench PRIVATE lumo_tracking)
