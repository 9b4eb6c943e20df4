# Child processes: argument vector, no shell; try-wait, terminate, reap.
target_sources(quillora_platform PRIVATE "${CMAKE_CURRENT_LIST_DIR}/linux/child_process_linux.cpp")
