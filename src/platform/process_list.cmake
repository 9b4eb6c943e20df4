# Running processes with their executable names (meeting application detection).
target_sources(quillora_platform PRIVATE "${CMAKE_CURRENT_LIST_DIR}/linux/proc_process_list.cpp")
