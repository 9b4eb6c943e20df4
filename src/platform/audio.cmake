# Audio devices: the capture and output interfaces, their libpulse implementations and
# the test fakes.
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
target_sources(quillora_platform PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/audio_capture.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/pulse_connection.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/pulse_audio_capture.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/pulse_audio_output.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/fake/fake_audio_capture.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/fake/fake_audio_output.cpp")
target_link_libraries(quillora_platform PUBLIC PkgConfig::LIBPULSE)
