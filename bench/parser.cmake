# Log generator and parser benchmark (not part of the test suite; run
# lumo_parserbench by hand), and the parser's fuzz run, which is.
add_executable(lumo_loggen ${CMAKE_CURRENT_LIST_DIR}/loggen.cpp ${CMAKE_CURRENT_LIST_DIR}/loggen.h)
target_link_libraries(lumo_loggen PRIVATE Qt6::Core)

add_executable(lumo_parserbench ${CMAKE_CURRENT_LIST_DIR}/parserbench.cpp)
target_include_directories(lumo_parserbench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumo_parserbench PRIVATE lumo_tracking Qt6::Core)
