# Log generator and parser benchmark (not part of the test suite; run
# lumo_parserbench by hand), and the parser's fuzz run, which is.
add_executable(lumo_loggen ${CMAKE_CURRENT_LIST_DIR}/loggen.cpp ${CMAKE_CURRENT_LIST_DIR}/loggen.h)
target_link_libraries(lumo_loggen PRIVATE Qt6::Core)

add_executable(lumo_parserbench ${CMAKE_CURRENT_LIST_DIR}/parserbench.cpp)
target_include_directories(lumo_parserbench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumo_parserbench PRIVATE lumo_tracking Qt6::Core)

# The parser's fuzz run: built with clang (libFuzzer) as a project of its own,
# run by CTest for a bounded time. The test is added at the end of the top
# directory, where testing is enabled after this folder has been read.
find_program(LUMO_CLANGXX NAMES clang++-14 clang++)
set(LUMO_FUZZ_SRC ${CMAKE_SOURCE_DIR}/tests/fuzz CACHE INTERNAL "")
set(LUMO_FUZZ_BIN ${CMAKE_BINARY_DIR}/parserfuzz CACHE INTERNAL "")
if(LUMO_CLANGXX)
  include(ExternalProject)
  ExternalProject_Add(lumo_parserfuzz_build
    SOURCE_DIR ${LUMO_FUZZ_SRC}
    BINARY_DIR ${LUMO_FUZZ_BIN}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${LUMO_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DCMAKE_PREFIX_PATH=${CMAKE_PREFIX_PATH}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  file(MAKE_DIRECTORY ${LUMO_FUZZ_BIN}/corpus)
else()
  message(WARNING "clang++ not found: the parser's fuzz run is skipped")
endif()

function(lumo_add_parser_fuzz_test)
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(LUMO_CLANGXX)
    add_test(NAME parser_fuzz
      COMMAND ${LUMO_FUZZ_BIN}/lumo_parserfuzz -max_total_time=40 -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 -dict=${LUMO_FUZZ_SRC}/parser.dict
              ${LUMO_FUZZ_BIN}/corpus ${LUMO_FUZZ_SRC}/corpus)
    set_tests_properties(parser_fuzz PROPERTIES TIMEOUT 60
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QT_QPA_PLATFORM=offscreen")
  else()
    add_test(NAME parser_fuzz
      COMMAND ${CMAKE_COMMAND} -E echo "parser_fuzz skipped: clang++ was not found at configure time")
    set_tests_properties(parser_fuzz PROPERTIES SKIP_REGULAR_EXPRESSION "parser_fuzz skipped")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lumo_add_parser_fuzz_test)

# The lobby link's fuzz run over its receiving checks, built in the same fuzz
# project as the parser's.
if(LUMO_CLANGXX)
  file(MAKE_DIRECTORY ${LUMO_FUZZ_BIN}/lobby-corpus)
endif()

function(lumo_add_lobby_fuzz_test)
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(LUMO_CLANGXX)
    add_test(NAME lobby_fuzz
      COMMAND ${LUMO_FUZZ_BIN}/lumo_lobbyfuzz -max_total_time=20 -timeout=10 -rss_limit_mb=2048
              -max_len=4096 -print_final_stats=1 -dict=${LUMO_FUZZ_SRC}/lobby.dict
              ${LUMO_FUZZ_BIN}/lobby-corpus ${LUMO_FUZZ_SRC}/lobby-corpus)
    set_tests_properties(lobby_fuzz PROPERTIES TIMEOUT 60
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  else()
    add_test(NAME lobby_fuzz
      COMMAND ${CMAKE_COMMAND} -E echo "lobby_fuzz skipped: clang++ was not found at configure time")
    set_tests_properties(lobby_fuzz PROPERTIES SKIP_REGULAR_EXPRESSION "lobby_fuzz skipped")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lumo_add_lobby_fuzz_test)
