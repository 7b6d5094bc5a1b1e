# Log generator and parser benchmark (not part of the test suite; run
# lumo_parserbench by hand), and the fuzz runs, which are.
add_executable(lumo_loggen ${CMAKE_CURRENT_LIST_DIR}/loggen.cpp ${CMAKE_CURRENT_LIST_DIR}/loggen.h
  ${CMAKE_CURRENT_LIST_DIR}/huntplan.h ${CMAKE_CURRENT_LIST_DIR}/lograndom.h ${CMAKE_CURRENT_LIST_DIR}/writtennight.h)
target_link_libraries(lumo_loggen PRIVATE Qt6::Core)

add_executable(lumo_parserbench ${CMAKE_CURRENT_LIST_DIR}/parserbench.cpp)
target_include_directories(lumo_parserbench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumo_parserbench PRIVATE lumo_tracking Qt6::Core)

# The fuzz runs: built with clang (libFuzzer) as a project of their own, run
# by CTest for a bounded time. The tests are added at the end of the top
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
else()
  message(WARNING "clang++ not found: the fuzz runs are skipped")
endif()

# Each fuzz run goes for a bounded time over its own seeds (in the source
# tree) and the inputs it found before (in the build tree).
# lumo_fuzz_test(<test> <program> <seconds> <dictionary> <seed folder> [args...])
function(lumo_fuzz_test name exe seconds dict seeds)
  if(LUMO_CLANGXX)
    file(MAKE_DIRECTORY ${LUMO_FUZZ_BIN}/${seeds})
    add_test(NAME ${name}
      COMMAND ${LUMO_FUZZ_BIN}/${exe} -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048
              ${ARGN} -print_final_stats=1 -dict=${LUMO_FUZZ_SRC}/${dict}
              ${LUMO_FUZZ_BIN}/${seeds} ${LUMO_FUZZ_SRC}/${seeds})
    set_tests_properties(${name} PROPERTIES TIMEOUT 60
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QT_QPA_PLATFORM=offscreen")
  else()
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E echo "${name} skipped: clang++ was not found at configure time")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "${name} skipped")
  endif()
endfunction()

function(lumo_add_fuzz_tests)
  if(NOT BUILD_TESTING)
    return()
  endif()
  lumo_fuzz_test(parser_fuzz lumo_parserfuzz 40 parser.dict corpus)
  # The update answer's reading and the package's unpacking.
  lumo_fuzz_test(update_answer_fuzz lumo_updateanswerfuzz 20 update.dict updateanswercorpus)
  lumo_fuzz_test(update_zip_fuzz lumo_zipfuzz 20 zip.dict zipcorpus)
  # The lobby link's receiving checks.
  lumo_fuzz_test(lobby_fuzz lumo_lobbyfuzz 20 lobby.dict lobby-corpus -max_len=4096)
  # The list of libraries of a Steam installation, where the game's log is looked for.
  lumo_fuzz_test(steam_library_fuzz lumo_steamlibraryfuzz 20 steamlibrary.dict steamlibrarycorpus
                 -max_len=4096)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lumo_add_fuzz_tests)
