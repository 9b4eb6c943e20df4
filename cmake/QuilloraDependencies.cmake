# Every third-party library the code base uses, as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(tl-expected REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
find_package(CURL 7.85 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(LibArchive REQUIRED)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

# Standalone Asio is header-only and ships no CMake package.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(quillora_asio INTERFACE)
target_include_directories(quillora_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(quillora_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(quillora_asio INTERFACE Threads::Threads)

# ONNX Runtime comes from the NuGet package that scripts/install-deps restores into .deps/nuget.
file(READ "${CMAKE_SOURCE_DIR}/deps/onnxruntime/onnxruntime.csproj" _ort_csproj)
string(REGEX MATCH "Include=\"Microsoft.ML.OnnxRuntime\" Version=\"([^\"]+)\"" _ort_match "${_ort_csproj}")
set(QUILLORA_ORT_VERSION "${CMAKE_MATCH_1}")
set(QUILLORA_ORT_ROOT "${CMAKE_SOURCE_DIR}/.deps/nuget/microsoft.ml.onnxruntime/${QUILLORA_ORT_VERSION}"
    CACHE PATH "Restored Microsoft.ML.OnnxRuntime package")
set(_ort_lib "${QUILLORA_ORT_ROOT}/runtimes/linux-x64/native/libonnxruntime.so")
if(NOT EXISTS "${_ort_lib}")
  message(FATAL_ERROR "ONNX Runtime ${QUILLORA_ORT_VERSION} not found at ${QUILLORA_ORT_ROOT}: run scripts/install-deps")
endif()
# The package ships the library under its plain name while its soname carries the ABI
# number; link to a soname-named link in the build tree so programs find it at run time.
set(QUILLORA_RUNTIME_LIB_DIR "${CMAKE_BINARY_DIR}/lib")
file(MAKE_DIRECTORY "${QUILLORA_RUNTIME_LIB_DIR}")
file(CREATE_LINK "${_ort_lib}" "${QUILLORA_RUNTIME_LIB_DIR}/libonnxruntime.so.1" SYMBOLIC)
file(CREATE_LINK "${_ort_lib}" "${QUILLORA_RUNTIME_LIB_DIR}/libonnxruntime.so" SYMBOLIC)
add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${QUILLORA_RUNTIME_LIB_DIR}/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${QUILLORA_ORT_ROOT}/build/native/include")
# The headers are third-party: keep their warnings out of ours.
set_property(TARGET onnxruntime::onnxruntime PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
  "${QUILLORA_ORT_ROOT}/build/native/include")
