# Copies a model file into the build's resources after checking its SHA-256.
#   cmake -DSOURCE=<file> -DDEST=<file> -DSHA256=<hex> -P install_model_file.cmake
if(NOT EXISTS "${SOURCE}")
  message(FATAL_ERROR "${SOURCE} is missing: run scripts/install-deps")
endif()
file(SHA256 "${SOURCE}" _actual)
if(NOT _actual STREQUAL SHA256)
  message(FATAL_ERROR "${SOURCE} has SHA-256 ${_actual}, expected ${SHA256}")
endif()
get_filename_component(_dir "${DEST}" DIRECTORY)
file(MAKE_DIRECTORY "${_dir}")
file(COPY_FILE "${SOURCE}" "${DEST}.tmp")
file(RENAME "${DEST}.tmp" "${DEST}")
