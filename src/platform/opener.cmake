#The opener : URLs and paths handed to the desktop's helper program.
target_sources(quillora_platform PRIVATE
               "${CMAKE_CURRENT_LIST_DIR}/opener.cpp"
               "${CMAKE_CURRENT_LIST_DIR}/linux/opener_linux.cpp")
