# The program installed like a desktop application, by `cmake --install` or the .deb that
# `cpack` makes from the same rules:
#   bin/quillora                                  the program
#   lib/quillora/libonnxruntime.so.1              its private copy of ONNX Runtime (RUNPATH)
#   share/quillora/resources/                     what it loads at run time (paths::resource_dir)
#   share/applications/quillora.desktop           its menu entry
#   share/icons/hicolor/32x32/apps/quillora.png   its icon
# The entry is not named after the application identifier: the program writes a hidden
# entry of that name (its quillora:// handler) into the user's own applications folder,
# which would hide an installed entry of the same name from the menus.
include(GNUInstallDirs)

set(QUILLORA_PRIVATE_LIB_DIR "${CMAKE_INSTALL_LIBDIR}/quillora")
file(RELATIVE_PATH _bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${QUILLORA_PRIVATE_LIB_DIR}")
set_target_properties(quillora PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
install(TARGETS quillora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${QUILLORA_ORT_ROOT}/runtimes/linux-x64/native/libonnxruntime.so"
        DESTINATION "${QUILLORA_PRIVATE_LIB_DIR}" RENAME libonnxruntime.so.1)

set(_resources "${PROJECT_SOURCE_DIR}/resources")
install(FILES
          "${_resources}/marimba_start.wav" "${_resources}/marimba_stop.wav"
          "${_resources}/pop_start.wav" "${_resources}/pop_stop.wav"
          "${_resources}/tray_idle_colored.png" "${_resources}/recording.png" "${_resources}/transcribing.png"
          "${_resources}/model_catalog.json"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/quillora/resources")
install(FILES "${QUILLORA_SILERO_MODEL}" DESTINATION "${CMAKE_INSTALL_DATADIR}/quillora/resources/models")

# The entry names the program by its installed path: a prefix off PATH (/opt/...) works.
# CPack installs with its own prefix (/usr), so the path is the one of the install run.
install(CODE "
  set(QUILLORA_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillora\")
  configure_file(\"${_resources}/desktop/quillora.desktop.in\" \"${PROJECT_BINARY_DIR}/install/quillora.desktop\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/install/quillora.desktop\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")")
install(FILES "${_resources}/tray_idle_colored.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps"
        RENAME quillora.png)

# The Debian package: its library dependencies computed by dpkg-shlibdeps from what the
# program links (ONNX Runtime is the package's own), the web engine, which the program
# opens at run time (framework/gtk/webkit_library.cpp) where dpkg-shlibdeps cannot see it,
# named beside them, and the data and helpers it reads at run time recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillora)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Quillora developers <quillora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Resident voice dictation into the application you work in")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${QUILLORA_RUNTIME_LIB_DIR}")
# The version built against: what the program was tested with.
pkg_check_modules(QUILLORA_PACKAGED_WEBKIT REQUIRED webkit2gtk-4.1)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebkit2gtk-4.1-0 (>= ${QUILLORA_PACKAGED_WEBKIT_VERSION})")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "at-spi2-core, xdg-utils, gstreamer1.0-plugins-good, libopencc-data, pci.ids, wamerican, wfrench, wngerman, wspanish, witalian, wbrazilian, wdutch, wswedish, wdanish")
include(CPack)
