quillora_add_test(typing_keymap_tests SOURCES "${CMAKE_CURRENT_LIST_DIR}/typing_keymap_test.cpp" DEPS quillora_platform)
