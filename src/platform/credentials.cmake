# The OS credential store: the interface, the Secret Service implementation (libsecret)
# and the in-process fake that tests use.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_sources(quillora_platform PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/credential_store.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/session_credential_store.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/secret_service_credential_store.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/linux/secret_service_errors.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/fake/fake_credential_store.cpp")
target_link_libraries(quillora_platform PUBLIC tl::expected fmt::fmt PkgConfig::LIBSECRET)
