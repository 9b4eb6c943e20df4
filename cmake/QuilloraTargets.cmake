# Helpers that give every target of ours the same warnings and layout.

set(QUILLORA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Werror=return-type)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang's name for GCC's -Wshadow=local (the fuzz preset builds with clang).
  list(TRANSFORM QUILLORA_WARNINGS REPLACE "^-Wshadow=local$" "-Wshadow-uncaptured-local")
endif()

# Precompiled headers. Most sources read the JSON library, fmt and tl::expected (through
# core/json.h, core/log.h and core/result.h): they are parsed once per build instead of
# once per source. Two small targets own them, one with the libraries' flags and one with
# the tests' (-O1, GoogleTest, the JSON instances); every library, test and fuzz target
# reuses the one of its kind. A compiler uses a precompiled header only where the macros it reads are defined
# alike: the owners take the same usage requirements as the targets that reuse them (fmt's
# FMT_SHARED), and every source has -pthread (CMakeLists.txt).
option(QUILLORA_PCH "Precompile the heaviest third-party headers" ON)
set(QUILLORA_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/format.h> <tl/expected.hpp>
  <algorithm> <atomic> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <set> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
if(QUILLORA_PCH)
  add_library(quillora_pch_library OBJECT "${CMAKE_CURRENT_LIST_DIR}/pch.cpp")
  target_compile_options(quillora_pch_library PRIVATE ${QUILLORA_WARNINGS})
  target_link_libraries(quillora_pch_library PRIVATE
    tl::expected nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog quillora_asio)
  target_precompile_headers(quillora_pch_library PRIVATE ${QUILLORA_PCH_HEADERS})
endif()

# quillora_use_pch(<target> [LIBRARY|TEST])
# The target's C++ sources start from the precompiled headers of its kind.
function(quillora_use_pch target kind)
  if(NOT QUILLORA_PCH)
    return()
  endif()
  if(kind STREQUAL "TEST")
    if(NOT TARGET quillora_pch_test)
      add_library(quillora_pch_test OBJECT "${PROJECT_SOURCE_DIR}/cmake/pch.cpp")
      target_compile_options(quillora_pch_test PRIVATE ${QUILLORA_WARNINGS})
      if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
        target_compile_options(quillora_pch_test PRIVATE -O1)
      endif()
      target_link_libraries(quillora_pch_test PRIVATE
        tl::expected nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog quillora_asio
        GTest::gtest GTest::gmock)
      # The tests' header also declares the JSON library's value types, reader and writer
      # instantiated elsewhere: one library compiles them for every test program instead of
      # each test source (tests/test_support/json_instances.h).
      set(_json_instances "${PROJECT_SOURCE_DIR}/tests/test_support/json_instances")
      target_precompile_headers(quillora_pch_test PRIVATE ${QUILLORA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>
                                "${_json_instances}.h")
      add_library(quillora_test_json_instances STATIC "${_json_instances}.cpp")
      target_compile_options(quillora_test_json_instances PRIVATE ${QUILLORA_WARNINGS})
      if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
        target_compile_options(quillora_test_json_instances PRIVATE -O1)
      endif()
      target_include_directories(quillora_test_json_instances PRIVATE "${PROJECT_SOURCE_DIR}/tests")
      target_link_libraries(quillora_test_json_instances PRIVATE nlohmann_json::nlohmann_json)
    endif()
    target_precompile_headers(${target} REUSE_FROM quillora_pch_test)
    target_link_libraries(${target} PRIVATE quillora_test_json_instances)
  else()
    target_precompile_headers(${target} REUSE_FROM quillora_pch_library)
  endif()
endfunction()

# quillora_add_subsystem(<folder> SOURCES ... [DEPS ...] [NEVER ...])
# One static library per subsystem folder, named quillora_<folder>; DEPS names exactly
# the libraries it may call: every project folder its sources include and no other.
# NEVER lists the paths under src/ (folders or headers) the folder must never use; only
# the deps_check test (cmake/check_deps.py) reads it.
function(quillora_add_subsystem folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;NEVER" ${ARGN})
  set(target quillora_${folder})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${QUILLORA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  quillora_use_pch(${target} LIBRARY)
endfunction()

# quillora_check_link_order(<folder>...)
# Stops the configuration when a library of one of the src/ folders links a library of a
# folder listed after it: the list is the link order, low to high.
function(quillora_check_link_order)
  set(folders ${ARGN})
  foreach(folder IN LISTS folders)
    set(dir "${PROJECT_SOURCE_DIR}/src/${folder}")
    if(EXISTS "${dir}/CMakeLists.txt")
      get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target IN LISTS targets)
        set(_quillora_folder_of_${target} ${folder})
      endforeach()
    endif()
  endforeach()
  list(LENGTH folders count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    list(GET folders ${index} folder)
    set(dir "${PROJECT_SOURCE_DIR}/src/${folder}")
    if(NOT EXISTS "${dir}/CMakeLists.txt")
      continue()
    endif()
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      set(links "")
      if(NOT type STREQUAL "UTILITY" AND NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${target} LINK_LIBRARIES)
      endif()
      get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
      foreach(linked IN LISTS links interface_links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" linked "${linked}")
        if(NOT DEFINED _quillora_folder_of_${linked})
          continue()
        endif()
        set(other ${_quillora_folder_of_${linked}})
        list(FIND folders ${other} other_index)
        if(other_index GREATER index)
          message(FATAL_ERROR "${target} (src/${folder}) links ${linked} (src/${other}), which src/CMakeLists.txt "
                              "lists after it: a folder comes after every folder whose libraries it links.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# Which test binaries start threads of their own: the tsan test preset runs the tests
# labelled "threads" and no others. A binary is labelled when one of its sources (the
# files given as SOURCES and the headers of its test folder) or a source of one of our
# libraries it names in DEPS (every .cpp and .h of that library's src/ folder) starts a
# thread: std::thread and std::jthread (made, or kept in a container), std::async,
# asio::thread_pool, g_thread_new, g_thread_try_new or pthread_create. Threads that only a third-party library starts for itself (ONNX
# Runtime's pool, GLib's workers) do not count. The sources are read when CMake
# configures, so a thread added later labels its tests by itself.
# A binary whose tests run such a library's own threads through its insides where no
# suppression can single them out (PulseAudio's client threads, which run our callbacks
# under their own lock; the whole program under GTK and WebKit) says FOREIGN_THREADS and is labelled "foreign-threads" instead, which the tsan preset
# leaves out: that library synchronises with atomics and futexes ThreadSanitizer cannot
# see, so its own memory traffic reads as races no change of ours can mend.
set(QUILLORA_THREAD_START_REGEX
    "std::j?thread[ ({>]|std::async[ (]|asio::thread_pool|g_thread_new|g_thread_try_new|pthread_create")

# quillora_files_start_threads(<out> <file>...)
function(quillora_files_start_threads out)
  foreach(file IN LISTS ARGN)
    if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
      file(STRINGS "${file}" starts REGEX "${QUILLORA_THREAD_START_REGEX}" LIMIT_COUNT 1)
      if(starts)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# quillora_test_starts_threads(<out> SOURCES ... DEPS ...)
# The rule above for one test binary; each library's answer is read once per configure.
function(quillora_test_starts_threads out)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(files "")
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND files "${source}")
  endforeach()
  file(GLOB headers "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(APPEND files ${headers})
  quillora_files_start_threads(starts ${files})
  if(starts)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    if(NOT dep MATCHES "^quillora_" OR NOT TARGET ${dep})
      continue()
    endif()
    get_property(known GLOBAL PROPERTY _quillora_threads_${dep} SET)
    if(NOT known)
      get_target_property(dir ${dep} SOURCE_DIR)
      file(GLOB_RECURSE library_files "${dir}/*.cpp" "${dir}/*.h")
      quillora_files_start_threads(library_starts ${library_files})
      set_property(GLOBAL PROPERTY _quillora_threads_${dep} ${library_starts})
    endif()
    get_property(library_starts GLOBAL PROPERTY _quillora_threads_${dep})
    if(library_starts)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# A test's time limit is there to end one that hangs, not to time it (bench/ does that).
# The sanitizers make our code several times slower, and a loaded machine slower again:
# their builds give each test three times as long.
if(QUILLORA_SANITIZE OR QUILLORA_TSAN)
  set(QUILLORA_TEST_TIMEOUT 900)
else()
  set(QUILLORA_TEST_TIMEOUT 300)
endif()

# The flags of a unit test's own sources (quillora_add_test, quillora_add_test_objects).
function(quillora_test_compile_flags target)
  target_compile_options(${target} PRIVATE ${QUILLORA_WARNINGS})
  # The code under test is built by its library's flags; the test code itself gains little
  # from -O2 and compiles in about two thirds of the time at -O1.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -O1)
  endif()
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${target} PRIVATE
    QUILLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILLORA_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
endfunction()

# quillora_add_test_objects(<name> SOURCE <file> [DEPS ...])
# A support source that several test programs list (a path under tests/), compiled once
# into the object library quillora_test_<name> with the tests' flags: quillora_add_test
# links that library's object wherever the file is listed, instead of compiling it again.
# DEPS are the libraries whose headers it reads.
function(quillora_add_test_objects name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  set(target quillora_test_${name})
  get_filename_component(path "${ARG_SOURCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  add_library(${target} OBJECT "${path}")
  quillora_test_compile_flags(${target})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
  quillora_use_pch(${target} TEST)
  set_property(GLOBAL PROPERTY _quillora_test_objects_of_${path} ${target})
endfunction()

# quillora_add_test(<name> SOURCES ... [DEPS ...] [FOREIGN_THREADS])
# A GoogleTest binary whose cases CTest lists one by one.
function(quillora_add_test name)
  cmake_parse_arguments(ARG "FOREIGN_THREADS" "" "SOURCES;DEPS" ${ARGN})
  set(_compiled "")
  set(_shared "")
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_property(objects GLOBAL PROPERTY _quillora_test_objects_of_${path})
    if(objects)
      list(APPEND _shared ${objects})
    else()
      list(APPEND _compiled "${source}")
    endif()
  endforeach()
  add_executable(${name} ${_compiled})
  quillora_test_compile_flags(${name})
  target_link_libraries(${name} PRIVATE ${_shared} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Programs that reach the settings start from the unit tests' account service, whatever
  # the build names (tests/test_support/account_service.h).
  set(_below_settings quillora_core quillora_platform quillora_framework quillora_framework_gtk)
  set(_above ${ARG_DEPS})
  list(FILTER _above INCLUDE REGEX "^quillora_")
  list(REMOVE_ITEM _above ${_below_settings})
  if(_above)
    if(NOT TARGET quillora_test_account_service_environment)
      quillora_add_test_objects(account_service_environment
        SOURCE "${PROJECT_SOURCE_DIR}/tests/test_support/account_service_environment.cpp" DEPS quillora_settings)
    endif()
    target_link_libraries(${name} PRIVATE quillora_test_account_service_environment quillora_settings)
  endif()
  # The precompiled headers carry the defines of our libraries' dependencies (fmt, spdlog):
  # a test of a third-party library alone parses its headers itself.
  set(_ours ${ARG_DEPS})
  list(FILTER _ours INCLUDE REGEX "^quillora_")
  if(_ours)
    quillora_use_pch(${name} TEST)
  endif()
  quillora_test_starts_threads(threads SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  set(properties TIMEOUT ${QUILLORA_TEST_TIMEOUT})
  if(threads AND ARG_FOREIGN_THREADS)
    list(APPEND properties LABELS foreign-threads)
  elseif(threads)
    list(APPEND properties LABELS threads)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
