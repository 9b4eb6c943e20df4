# The keyboard hook: the hotkey model (pure), the listener interface and its XInput2
# implementation with passive key grabs; the keysym tables (xkbcommon gives keysyms'
# characters); the start-up's early press watch (its record pure, its XInput2 watch).
pkg_check_modules(X11_INPUT REQUIRED IMPORTED_TARGET x11 xi xkbcommon)
target_sources(quillora_platform PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/keyboard_hook.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/keyboard_listener.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/early_presses.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/x11_early_presses.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/x11_keysyms.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/xinput_keyboard_listener.cpp")
target_link_libraries(quillora_platform PUBLIC PkgConfig::X11_INPUT)
