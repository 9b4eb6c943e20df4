# The mark around the input the application injects itself.
target_sources(quillora_platform PRIVATE "${CMAKE_CURRENT_LIST_DIR}/own_input.cpp")
