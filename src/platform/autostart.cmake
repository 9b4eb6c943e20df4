#Start at login : the XDG autostart entry.
target_sources(quillora_platform PRIVATE
               "${CMAKE_CURRENT_LIST_DIR}/autostart.cpp"
               "${CMAKE_CURRENT_LIST_DIR}/linux/autostart_linux.cpp")
