# The text language identifier: the compact language detector (libcld2).
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
find_library(CLD2_LIBRARY cld2 REQUIRED)
target_sources(quillora_platform PRIVATE "${CMAKE_CURRENT_LIST_DIR}/linux/cld2_text_language.cpp")
target_include_directories(quillora_platform SYSTEM PRIVATE "${CLD2_INCLUDE_DIR}")
target_link_libraries(quillora_platform PRIVATE "${CLD2_LIBRARY}")
