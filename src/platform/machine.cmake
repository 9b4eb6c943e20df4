target_sources(quillora_platform PRIVATE "${CMAKE_CURRENT_LIST_DIR}/linux/linux_machine_sources.cpp")
