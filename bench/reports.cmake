# timelinebench: exports the timeline of a large night (ten counted runs of
# 60 events each) the way the analysis window does, in a worker thread; or
# draws the first night of a generated log.
add_executable(timelinebench ${CMAKE_CURRENT_LIST_DIR}/timelinebench.cpp)
target_include_directories(timelinebench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(timelinebench PRIVATE lumo_reports)
