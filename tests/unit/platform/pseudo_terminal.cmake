quillora_add_test(pseudo_terminal_tests SOURCES "${CMAKE_CURRENT_LIST_DIR}/pseudo_terminal_test.cpp"
                  DEPS quillora_platform)
