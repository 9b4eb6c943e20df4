# The pages of the windows: builds the ui/ project with Vite and compiles its output
# into the static library quillora_pages as a table of Brotli streams.
find_program(QUILLORA_NPM npm REQUIRED)
find_program(QUILLORA_NODE node REQUIRED)

set(_ui "${PROJECT_SOURCE_DIR}/ui")
set(_dist "${PROJECT_BINARY_DIR}/ui/dist")
set(_table "${PROJECT_BINARY_DIR}/ui/compiled_pages.cpp")
file(GLOB_RECURSE _ui_inputs CONFIGURE_DEPENDS
  "${_ui}/src/*" "${_ui}/desktop/*" "${_ui}/public/*" "${_ui}/scripts/*")
if(NOT EXISTS "${_ui}/node_modules")
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/install-deps")
endif()

# Build settings of the pages beside the account service address: the support mailbox
# and the cloud host name the support page shows (empty: the pages' defaults).
set(QUILLORA_SUPPORT_EMAIL "" CACHE STRING "Support mailbox of the support page")
set(QUILLORA_CLOUD_HOST "" CACHE STRING "Cloud service host name shown on the support page")

add_custom_command(
  OUTPUT "${_table}"
  COMMAND "${CMAKE_COMMAND}" -E env "QUILLORA_SUPPORT_EMAIL=${QUILLORA_SUPPORT_EMAIL}" "QUILLORA_CLOUD_HOST=${QUILLORA_CLOUD_HOST}"
          "${QUILLORA_NPM}" run --silent build -- --outDir "${_dist}" --emptyOutDir --logLevel warn
  COMMAND "${QUILLORA_NODE}" "${_ui}/scripts/embed-pages.mjs" "${_dist}" "${_table}"
  DEPENDS ${_ui_inputs} "${_ui}/package.json" "${_ui}/package-lock.json" "${_ui}/vite.config.ts" "${_ui}/tsconfig.json"
  WORKING_DIRECTORY "${_ui}"
  COMMENT "Building the pages and compiling them into the program"
  VERBATIM)

# The table is made by a target of its own that depends on nothing we compile: a custom
# command of quillora_pages itself would wait until the libraries quillora_pages links
# were built, and the shell's sources wait for the table.
add_custom_target(quillora_pages_table DEPENDS "${_table}")
add_library(quillora_pages STATIC "${_table}")
add_dependencies(quillora_pages quillora_pages_table)
target_link_libraries(quillora_pages PUBLIC quillora_framework)
