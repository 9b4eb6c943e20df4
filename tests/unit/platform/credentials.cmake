# The credential store: the same contract for the in-process fake and for the real
# Secret Service, which the test starts itself (dbus-run-session, gnome-keyring-daemon).
quillora_add_test(credential_store_tests
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/credential_store_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/secret_service_session.cpp"
  DEPS quillora_platform)

# The keyring's failures: the errors read as what happened, and a private keyring locked,
# then replaced, while a store uses it (a process of its own: the test changes its daemon).
quillora_add_test(keyring_fault_tests
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/keyring_faults_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/secret_service_session.cpp"
    "${PROJECT_SOURCE_DIR}/tests/test_support/process.cpp"
  DEPS quillora_platform)
