quillora_add_test(platform_tests
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/opener_test.cpp" "${CMAKE_CURRENT_LIST_DIR}/autostart_test.cpp"
  DEPS quillora_platform)
