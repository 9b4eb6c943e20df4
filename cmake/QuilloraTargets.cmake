# Helpers that give every target of ours the same warnings and layout.

set(QUILLORA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Werror=return-type)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang's name for GCC's -Wshadow=local (the fuzz preset builds with clang).
  list(TRANSFORM QUILLORA_WARNINGS REPLACE "^-Wshadow=local$" "-Wshadow-uncaptured-local")
endif()

# quillora_add_subsystem(<folder> SOURCES ... [DEPS ...])
# One static library per subsystem folder, named quillora_<folder>; DEPS names exactly
# the libraries it may call.
function(quillora_add_subsystem folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target quillora_${folder})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${QUILLORA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# quillora_add_test(<name> SOURCES ... [DEPS ...])
# A GoogleTest binary whose cases CTest lists one by one.
function(quillora_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUILLORA_WARNINGS})
  # The code under test is built by its library's flags; the test code itself gains little
  # from -O2 and compiles in about two thirds of the time at -O1.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Programs that reach the settings start from the unit tests' account service, whatever
  # the build names (tests/test_support/account_service.h).
  set(_below_settings quillora_core quillora_platform quillora_framework quillora_framework_gtk)
  set(_above ${ARG_DEPS})
  list(FILTER _above INCLUDE REGEX "^quillora_")
  list(REMOVE_ITEM _above ${_below_settings})
  if(_above)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/test_support/account_service_environment.cpp")
    target_link_libraries(${name} PRIVATE quillora_settings)
  endif()
  target_compile_definitions(${name} PRIVATE
    QUILLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILLORA_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
