# What text insertion needs of the desktop: the foreground window and its program (Xlib),
# synthetic keys (XTest) and the text before the caret (AT-SPI2).
pkg_check_modules(INSERTION_X11 REQUIRED IMPORTED_TARGET x11 xtst xcb xi)
pkg_check_modules(INSERTION_ATSPI REQUIRED IMPORTED_TARGET atspi-2 gio-2.0)
target_sources(quillora_platform PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/input_simulator.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/caret_text.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/press_record.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/foreground_window.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/x11_foreground_window.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/proc_pseudo_terminal.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/xtest_input_simulator.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/atspi_caret_text.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/x11_user_presses.cpp")
target_link_libraries(quillora_platform PRIVATE PkgConfig::INSERTION_X11 PkgConfig::INSERTION_ATSPI)
