# timelinebench: exports the timeline of a large night (ten counted runs of
# 60 events each) the way the analysis window does, in a worker thread.
add_executable(timelinebench ${CMAKE_CURRENT_LIST_DIR}/timelinebench.cpp)
target_link_libraries(timelinebench PRIVATE lumo_reports)
