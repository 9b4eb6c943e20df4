quillora_add_test(own_input_tests SOURCES "${CMAKE_CURRENT_LIST_DIR}/own_input_test.cpp" DEPS quillora_platform)
