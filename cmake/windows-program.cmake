# The Windows program (build-win/velk-raruzu.exe), its resources, and the host's tests built
# for Windows and run under Wine.
find_program(VELK_MAGICK NAMES convert REQUIRED)
set(VELK_WINDOWS_ICON ${CMAKE_BINARY_DIR}/velk.ico)
add_custom_command(
  OUTPUT ${VELK_WINDOWS_ICON}
  COMMAND ${VELK_MAGICK} ${VELK_ICON_DIR}/velk-icon.png -background none
          -define icon:auto-resize=256,64,48,32,24,16 ${VELK_WINDOWS_ICON}
  DEPENDS ${VELK_ICON_DIR}/velk-icon.png
  COMMENT "Making the Windows icon"
  VERBATIM)
set(VELK_WINDOWS_MANIFEST ${CMAKE_SOURCE_DIR}/host/resources/windows/velk.manifest)
configure_file(${CMAKE_SOURCE_DIR}/host/resources/windows/velk.rc.in ${CMAKE_BINARY_DIR}/velk.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/velk.rc PROPERTIES
  OBJECT_DEPENDS "${VELK_WINDOWS_ICON};${VELK_WINDOWS_MANIFEST}")

set(VELK_WINDOWS_LIBS ws2_32 bcrypt ole32 shell32 shlwapi shcore uuid comctl32 user32 gdi32 winspool)

add_executable(velk-raruzu WIN32
  host/src/main.cpp
  host/src/platform/win/app_window.cpp
  host/src/platform/win/check_app.cpp
  host/src/platform/win/com_handler.cpp
  host/src/platform/win/console.cpp
  host/src/platform/win/dialogs.cpp
  host/src/platform/win/downloads.cpp
  host/src/platform/win/file_stream.cpp
  host/src/platform/win/navigation.cpp
  host/src/platform/win/printing.cpp
  host/src/platform/win/resource_handler.cpp
  host/src/platform/win/script_dialogs.cpp
  host/src/platform/win/serve_win.cpp
  host/src/platform/win/webview2_loader.cpp
  host/src/platform/win/win_app.cpp
  ${CMAKE_BINARY_DIR}/velk.rc)
target_link_libraries(velk-raruzu PRIVATE velk_assets velk_core velk_webview2_sdk ${VELK_WINDOWS_LIBS})
target_compile_options(velk-raruzu PRIVATE ${VELK_WARNINGS})
set_target_properties(velk-raruzu PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The loader of the WebView2 runtime goes beside the program, the one DLL it loads of its own.
add_custom_command(TARGET velk-raruzu POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${VELK_WINDOWS_DEPS}/webview2/x64/WebView2Loader.dll ${CMAKE_BINARY_DIR}/WebView2Loader.dll)

# The installer's helper that downloads Microsoft's WebView2 bootstrapper and runs it only when
# Microsoft signed it. Carried inside the installer, never installed.
add_executable(velk-webview2-setup WIN32 host/src/platform/win/runtime_setup.cpp)
target_link_libraries(velk-webview2-setup PRIVATE velk_core winhttp wintrust crypt32 shell32 user32 advapi32 bcrypt)
target_link_options(velk-webview2-setup PRIVATE -municode)
target_compile_options(velk-webview2-setup PRIVATE ${VELK_WARNINGS})
set_target_properties(velk-webview2-setup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The tests that do not need POSIX processes, signals or mounts, and the Windows ones.
  add_executable(velk-host-tests
    host/tests/app_router_test.cpp
    host/tests/asset_table_test.cpp
    host/tests/backup_commands_test.cpp
    host/tests/check_run_test.cpp
    host/tests/contract_test.cpp
    host/tests/damaged_store_test.cpp
    host/tests/download_names_test.cpp
    host/tests/host_commands_test.cpp
    host/tests/hostile_input_test.cpp
    host/tests/import_test.cpp
    host/tests/instance_lock_test.cpp
    host/tests/json_text_test.cpp
    host/tests/navigation_rules_test.cpp
    host/tests/photos_test.cpp
    host/tests/owner_pin_test.cpp
    host/tests/printing_commands_test.cpp
    host/tests/runtime_download_test.cpp
    host/tests/sale_test.cpp
    host/tests/store_db_test.cpp
    host/tests/window_decisions_test.cpp
    host/tests/windows_files_test.cpp
    host/tests/windows_printing_test.cpp
    host/tests/windows_window_parts_test.cpp
    host/src/platform/win/com_handler.cpp
    host/src/platform/win/file_stream.cpp
    host/src/platform/win/printing.cpp)
  target_link_libraries(velk-host-tests PRIVATE velk_assets velk_core velk_webview2_sdk GTest::gtest_main
    ${VELK_WINDOWS_LIBS})
  # Wine shows the build machine's root as drive Z:.
  target_compile_definitions(velk-host-tests PRIVATE VELK_UI_DIST="Z:${VELK_UI_DIST}"
    VELK_TEST_FIXTURES="Z:${CMAKE_SOURCE_DIR}/host/tests/fixtures")
  # One Wine process for the whole suite: a Wine start costs far more than a test.
  add_test(NAME velk-host-tests-windows COMMAND velk-host-tests)
  include(cmake/webview2-stand-in.cmake)
endif()
