# Media players: MPRIS over the session bus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_sources(quillora_platform PRIVATE "${CMAKE_CURRENT_LIST_DIR}/linux/mpris_media_players.cpp"
                                         "${CMAKE_CURRENT_LIST_DIR}/linux/dbus_replies.cpp")
target_link_libraries(quillora_platform PRIVATE PkgConfig::GIO)
