quillora_add_test(keyboard_hook_tests SOURCES "${CMAKE_CURRENT_LIST_DIR}/keyboard_hook_test.cpp"
                  "${CMAKE_CURRENT_LIST_DIR}/early_presses_test.cpp" DEPS quillora_platform)
