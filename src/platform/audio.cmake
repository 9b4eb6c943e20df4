# Audio capture: the device layer interface, its libpulse implementation and the test fake.
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
target_sources(quillora_platform PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/audio_capture.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/pulse_audio_capture.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/fake/fake_audio_capture.cpp")
target_link_libraries(quillora_platform PUBLIC PkgConfig::LIBPULSE)
