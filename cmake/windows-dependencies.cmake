# Third-party code of the Windows build, compiled from sources that scripts/build-windows.sh
# gathers into VELK_WINDOWS_DEPS (SQLite's amalgamation, Brotli, nlohmann/json, the
# WebView2 SDK). Each gets the target name the Linux build takes from the system's packages,
# so the core links the same names on both.
set(VELK_WINDOWS_DEPS "" CACHE PATH "Third-party sources for the Windows build (filled by scripts/build-windows.sh)")
if(NOT EXISTS "${VELK_WINDOWS_DEPS}/sqlite3/sqlite3.c")
  message(FATAL_ERROR "VELK_WINDOWS_DEPS (${VELK_WINDOWS_DEPS}) lacks the sources: build with scripts/build-windows.sh")
endif()

# Everything built for Windows 10 and later, UTF-16 APIs by default, no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# One self-contained program: the C and C++ runtimes and the threads library linked in.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)

add_library(velk_sqlite3 STATIC ${VELK_WINDOWS_DEPS}/sqlite3/sqlite3.c)
target_include_directories(velk_sqlite3 SYSTEM PUBLIC ${VELK_WINDOWS_DEPS}/sqlite3)
target_compile_definitions(velk_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_DQS=0 SQLITE_OMIT_LOAD_EXTENSION)
add_library(SQLite::SQLite3 ALIAS velk_sqlite3)

file(GLOB VELK_BROTLI_SOURCES ${VELK_WINDOWS_DEPS}/brotli/c/common/*.c ${VELK_WINDOWS_DEPS}/brotli/c/dec/*.c)
add_library(velk_brotlidec STATIC ${VELK_BROTLI_SOURCES})
target_include_directories(velk_brotlidec SYSTEM PUBLIC ${VELK_WINDOWS_DEPS}/brotli/c/include)
add_library(PkgConfig::BROTLI_DEC ALIAS velk_brotlidec)
# The encoder compresses the automatic copies as they are written.
file(GLOB VELK_BROTLI_ENC_SOURCES ${VELK_WINDOWS_DEPS}/brotli/c/enc/*.c)
add_library(velk_brotlienc STATIC ${VELK_BROTLI_ENC_SOURCES})
target_link_libraries(velk_brotlienc PUBLIC velk_brotlidec)
add_library(PkgConfig::BROTLI_ENC ALIAS velk_brotlienc)

add_library(velk_nlohmann_json INTERFACE)
target_include_directories(velk_nlohmann_json SYSTEM INTERFACE ${VELK_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json ALIAS velk_nlohmann_json)

# WebView2.h includes "EventToken.h"; MinGW-w64 ships it as eventtoken.h, and Linux file names
# are case-sensitive. A one-line header of the SDK's spelling forwards to it.
set(VELK_FORWARD_INCLUDE ${CMAKE_BINARY_DIR}/include-forward)
file(WRITE ${VELK_FORWARD_INCLUDE}/EventToken.h.new "#pragma once\n#include <eventtoken.h>\n")
file(COPY_FILE ${VELK_FORWARD_INCLUDE}/EventToken.h.new ${VELK_FORWARD_INCLUDE}/EventToken.h ONLY_IF_DIFFERENT)
add_library(velk_webview2_sdk INTERFACE)
target_include_directories(velk_webview2_sdk SYSTEM INTERFACE ${VELK_WINDOWS_DEPS}/webview2/include ${VELK_FORWARD_INCLUDE})
