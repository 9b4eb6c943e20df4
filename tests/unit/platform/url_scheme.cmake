target_sources(platform_tests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/url_scheme_test.cpp")
