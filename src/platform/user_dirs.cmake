# The user's Downloads, Documents and Desktop folders (xdg-user-dirs).
target_sources(quillora_platform PRIVATE "${CMAKE_CURRENT_LIST_DIR}/user_dirs.cpp")
