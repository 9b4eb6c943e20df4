# The application's URL scheme: an XDG desktop entry and the default in mimeapps.list.
target_sources(quillora_platform PRIVATE "${CMAKE_CURRENT_LIST_DIR}/url_scheme.cpp")
