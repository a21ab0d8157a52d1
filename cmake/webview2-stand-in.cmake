# The WebView2 stand-in runtime the Windows window's tests run the program against under Wine
# (host/tests/webview2_stand_in): build-win/stand-in/WebView2Loader.dll, never beside the
# program nor in the installer, which take build-win/WebView2Loader.dll. Beside it the
# helpers the tests use in their Wine prefix: record-url.exe (the default browser),
# add-printer.exe, and bootstrapper.exe (served to the installer in place of Microsoft's).
set(VELK_STAND_IN_SOURCES ${CMAKE_SOURCE_DIR}/host/tests/webview2_stand_in)
set(VELK_STAND_IN_OUTPUT ${CMAKE_BINARY_DIR}/stand-in)
set(VELK_STAND_IN_GENERATED ${CMAKE_BINARY_DIR}/generated/stand-in)
set(VELK_WEBVIEW2_HEADER ${VELK_WINDOWS_DEPS}/webview2/include/WebView2.h)

# A stub of every method of every interface the stand-in implements, written from the SDK's own
# header at build time.
add_custom_command(
  OUTPUT ${VELK_STAND_IN_GENERATED}/webview2_stubs.hpp
  COMMAND ${NODE_EXECUTABLE} ${VELK_STAND_IN_SOURCES}/gen_stubs.mjs ${VELK_WEBVIEW2_HEADER}
          ${VELK_STAND_IN_SOURCES}/interfaces.txt ${VELK_STAND_IN_GENERATED}/webview2_stubs.hpp
  DEPENDS ${VELK_STAND_IN_SOURCES}/gen_stubs.mjs ${VELK_STAND_IN_SOURCES}/interfaces.txt ${VELK_WEBVIEW2_HEADER}
  COMMENT "Writing the WebView2 stand-in's stubs from WebView2.h"
  VERBATIM)

add_library(velk-webview2-stand-in SHARED
  ${VELK_STAND_IN_SOURCES}/exports.cpp
  ${VELK_STAND_IN_SOURCES}/objects.cpp
  ${VELK_STAND_IN_SOURCES}/runtime.cpp
  ${VELK_STAND_IN_SOURCES}/stand_in_object.cpp
  ${VELK_STAND_IN_SOURCES}/steps.cpp
  ${VELK_STAND_IN_SOURCES}/stand_in.def
  ${VELK_STAND_IN_GENERATED}/webview2_stubs.hpp)
target_include_directories(velk-webview2-stand-in PRIVATE ${VELK_STAND_IN_SOURCES} ${VELK_STAND_IN_GENERATED})
target_link_libraries(velk-webview2-stand-in PRIVATE velk_core velk_webview2_sdk nlohmann_json::nlohmann_json
  ole32 shlwapi bcrypt winspool user32 uuid)
target_compile_options(velk-webview2-stand-in PRIVATE ${VELK_WARNINGS})
set_target_properties(velk-webview2-stand-in PROPERTIES
  OUTPUT_NAME WebView2Loader PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${VELK_STAND_IN_OUTPUT}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stand-in-lib)

foreach(tool record-url add-printer bootstrapper)
  string(REPLACE "-" "_" source ${tool})
  add_executable(velk-stand-in-${tool} WIN32 ${VELK_STAND_IN_SOURCES}/${source}.cpp)
  target_link_libraries(velk-stand-in-${tool} PRIVATE shell32 winspool advapi32)
  target_compile_options(velk-stand-in-${tool} PRIVATE ${VELK_WARNINGS})
  set_target_properties(velk-stand-in-${tool} PROPERTIES OUTPUT_NAME ${tool} RUNTIME_OUTPUT_DIRECTORY ${VELK_STAND_IN_OUTPUT})
endforeach()
