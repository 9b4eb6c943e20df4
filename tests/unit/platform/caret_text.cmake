quillora_add_test(caret_text_tests SOURCES "${CMAKE_CURRENT_LIST_DIR}/caret_text_test.cpp" DEPS quillora_platform)
