quillora_add_test(child_process_tests SOURCES "${CMAKE_CURRENT_LIST_DIR}/child_process_test.cpp" DEPS quillora_platform)
