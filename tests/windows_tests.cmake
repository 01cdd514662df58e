# The Windows test program, pellix_tests.exe, run under Wine by script/test: the suites that
# hold for every system, and the *_win32_test.cpp suites that prove the Windows layer on the
# Windows API. The suites left out below are POSIX-only (descriptors, signals, symbolic links,
# modes, the shell start-up file, the stand-in tools built as Linux programs) or need pieces the
# Windows build does not have yet (the window's logic, pellix-web; the suites with a FIFO among
# their fixtures, too). Suites that run the Windows rules as data on Linux
# (windows_link_plan_test.cpp, with a Linux-style home built from $HOME) stay Linux suites; the
# *_win32_test.cpp suites run those rules for real. README.md lists what cannot run under Wine
# and why.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

set(PELLIX_PORTABLE_TESTS
  activity/activity_test.cpp
  app/crash_loop_test.cpp
  app/document_names_test.cpp
  app/event_batch_test.cpp
  api/http_chain_test.cpp
  api/url_origin_test.cpp
  api/url_reference_test.cpp
  base/json_text_test.cpp
  base/task_pool_test.cpp
  base/thread_start_test.cpp
  base/utf8_test.cpp
  cli_install/link_policy_test.cpp
  platform/command_line_test.cpp
  sidecar/arg_policy_test.cpp
  sidecar/sidecar_event_test.cpp
  update/manifest_test.cpp
  update/minisign_test.cpp
  update/semver_test.cpp
  update/sha256_test.cpp)
file(GLOB_RECURSE PELLIX_WINDOWS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_win32_test.cpp)

add_executable(pellix_tests ${PELLIX_PORTABLE_TESTS} ${PELLIX_WINDOWS_TESTS}
  support/temp_dir.cpp support/temp_dir_win32.cpp support/powershell_stand_in_win32.cpp)
target_include_directories(pellix_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(pellix_tests PRIVATE ${PELLIX_WARNINGS})
target_compile_definitions(pellix_tests PRIVATE PELLIX_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
target_link_libraries(pellix_tests PRIVATE pellix_app_logic gtest gmock gtest_main)
add_dependencies(pellix_tests pellix-invoke pellix_test_child powershell_stand_in
  pellix_installer_stand_in)
add_test(NAME pellix_tests COMMAND pellix_tests)

# What the process tests start: prints its arguments as the C runtime read them, exits with a
# given code, echoes, sleeps.
add_executable(pellix_test_child helpers/test_child_win32.cpp)
target_compile_options(pellix_test_child PRIVATE ${PELLIX_WARNINGS})
target_link_libraries(pellix_test_child PRIVATE shell32)

# powershell.exe for the user PATH tests (Wine has no PowerShell), in a folder of its own that
# the tests put first on PATH. Test-only: never installed.
add_executable(powershell_stand_in helpers/powershell_stand_in_win32.cpp)
target_compile_options(powershell_stand_in PRIVATE ${PELLIX_WARNINGS})
target_link_libraries(powershell_stand_in PRIVATE pellix_core)
set_target_properties(powershell_stand_in PROPERTIES OUTPUT_NAME powershell
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/stand_in)

# Stands in for the Windows installer the update tests start: notes how it was started. Signed
# after each link by keys made for that signing alone (tests/shell/sign_installer_stand_in.sh).
# Test-only: never installed.
add_executable(pellix_installer_stand_in helpers/installer_stand_in_win32.cpp)
target_compile_options(pellix_installer_stand_in PRIVATE ${PELLIX_WARNINGS})
target_link_libraries(pellix_installer_stand_in PRIVATE advapi32)
add_custom_command(TARGET pellix_installer_stand_in POST_BUILD
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/sign_installer_stand_in.sh
    $<TARGET_FILE:pellix_installer_stand_in>
  VERBATIM)

# Holds the window's single-instance mutex, for tests/shell/wine_window_test.sh.
if(TARGET pellix-desktop)
  add_executable(pellix_hold_instance helpers/hold_instance_win32.cpp
    ${CMAKE_SOURCE_DIR}/src/app/single_instance_win32.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/process_user_win32.cpp)
  target_include_directories(pellix_hold_instance PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(pellix_hold_instance PRIVATE ${PELLIX_WARNINGS})
  target_link_libraries(pellix_hold_instance PRIVATE advapi32 user32)
endif()

# Holds a file open without sharing delete, for tests/shell/wine_installer_test.sh.
add_executable(pellix_hold_file helpers/hold_file_win32.cpp)
target_compile_options(pellix_hold_file PRIVATE ${PELLIX_WARNINGS})
target_link_options(pellix_hold_file PRIVATE -municode)
# WebView2Loader.dll for the tests, in a folder of its own (tests/fake_webview2): Wine has no
# WebView2 runtime, so tests/shell/wine_glue_test.sh puts this DLL beside a copy of
# pellix-desktop.exe, where it plays the runtime and checks the window's side of their contract
# (tests/helpers/fake_webview2/). Its exports carry the SDK's signatures (the .def names them).
# Test-only: never installed.
if(TARGET pellix-desktop)
  file(GLOB fake_webview2_sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/helpers/fake_webview2/*_win32.cpp)
  add_library(fake_webview2_loader SHARED helpers/fake_webview2_loader_win32.cpp
    ${fake_webview2_sources} helpers/fake_webview2_loader.def)
  target_include_directories(fake_webview2_loader PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/helpers
    ${CMAKE_SOURCE_DIR}/src)
  target_include_directories(fake_webview2_loader SYSTEM PRIVATE ${PELLIX_WEBVIEW2_SDK}/include
    ${CMAKE_SOURCE_DIR}/src/app/webview2_headers)
  target_compile_options(fake_webview2_loader PRIVATE ${PELLIX_WARNINGS})
  # The C and C++ runtimes inside the DLL, as in the programs: nothing else to put beside it.
  target_link_options(fake_webview2_loader PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(fake_webview2_loader PRIVATE pellix_json ole32 shell32 user32 uuid)
  set_target_properties(fake_webview2_loader PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fake_webview2
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fake_webview2/lib)
endif()


# Adds the stand-in downloads host's certificate to the current user's Root store of a Wine
# prefix, for tests/shell/wine_update_test.sh (WinHTTP trusts that store alone). Test-only:
# never installed.
add_executable(pellix_trust_test_certificate helpers/trust_test_certificate_win32.cpp)
target_compile_options(pellix_trust_test_certificate PRIVATE ${PELLIX_WARNINGS})
target_link_libraries(pellix_trust_test_certificate PRIVATE crypt32)
