# pellix-desktop.exe, the window, built when the WebView2 SDK has been restored from NuGet into
# build/windows/nuget (cmake/webview2_sdk.sh, run by script/build windows); the version is the one
# packaging/windows/webview2_sdk.csproj names. Its WebView2Loader.dll goes beside the program.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/windows/webview2_sdk.csproj webview2_reference
  REGEX "Include=\"Microsoft.Web.WebView2\"")
string(REGEX MATCH "Version=\"\\[([0-9.]+)\\]\"" webview2_version "${webview2_reference}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "packaging/windows/webview2_sdk.csproj must pin Microsoft.Web.WebView2 to "
                      "one version: Version=\"[1.2.3.4]\"")
endif()
set(PELLIX_WEBVIEW2_SDK
  ${CMAKE_BINARY_DIR}/nuget/microsoft.web.webview2/${CMAKE_MATCH_1}/build/native)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/packaging/windows/webview2_sdk.csproj)

if(NOT EXISTS ${PELLIX_WEBVIEW2_SDK}/include/WebView2.h
   OR NOT EXISTS ${PELLIX_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
  message(STATUS "pellix-desktop.exe is not built: the WebView2 SDK is not restored "
                 "(cmake/webview2_sdk.sh ${CMAKE_BINARY_DIR})")
  return()
endif()

enable_language(RC)
add_executable(pellix-desktop WIN32
  src/app/main_win32.cpp src/app/shell_win32.cpp src/app/window_win32.cpp
  src/app/web_view_win32.cpp src/app/tray_win32.cpp src/app/opener_win32.cpp
  src/app/main_thread_win32.cpp src/app/page_channel.cpp src/app/desktop_host.cpp
  src/app/single_instance_win32.cpp src/app/webview2_loader_win32.cpp
  src/app/webview2_missing.cpp src/app/pellix_desktop_win32.rc
  ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
target_compile_options(pellix-desktop PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${PELLIX_WARNINGS}>)
# src/app and generated/ for windres, which finds the manifest and the icon through them.
target_include_directories(pellix-desktop PRIVATE ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_SOURCE_DIR}/src/app ${CMAKE_BINARY_DIR}/generated)
# WebView2.h includes "EventToken.h", which MinGW spells eventtoken.h (src/app/webview2_headers).
target_include_directories(pellix-desktop SYSTEM PRIVATE ${PELLIX_WEBVIEW2_SDK}/include
  ${CMAKE_SOURCE_DIR}/src/app/webview2_headers)
# wWinMain, the wide entry point.
target_link_options(pellix-desktop PRIVATE -municode)
target_compile_definitions(pellix-desktop PRIVATE PELLIX_APP_ID="${PELLIX_APP_ID}")
target_link_libraries(pellix-desktop PRIVATE pellix_page pellix_app_logic advapi32 shell32 shcore
  shlwapi ole32 user32 gdi32 comctl32)
set_property(SOURCE src/app/pellix_desktop_win32.rc APPEND PROPERTY OBJECT_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/app/pellix_desktop.manifest)

# The icon, from the PNGs in icons/ when ImageMagick is there; the program has Windows' default
# icon without it.
find_program(PELLIX_CONVERT convert)
if(PELLIX_CONVERT)
  set(app_icon ${CMAKE_BINARY_DIR}/generated/pellix.ico)
  add_custom_command(OUTPUT ${app_icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${PELLIX_CONVERT} ${CMAKE_SOURCE_DIR}/icons/128x128.png
            -define icon:auto-resize=128,64,48,32,16 ${app_icon}
    DEPENDS ${CMAKE_SOURCE_DIR}/icons/128x128.png
    COMMENT "Making the program's icon")
  set_property(SOURCE src/app/pellix_desktop_win32.rc APPEND PROPERTY OBJECT_DEPENDS ${app_icon})
  set_property(SOURCE src/app/pellix_desktop_win32.rc APPEND PROPERTY COMPILE_DEFINITIONS
    PELLIX_APP_ICON)
endif()

add_custom_command(TARGET pellix-desktop POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PELLIX_WEBVIEW2_SDK}/x64/WebView2Loader.dll
          $<TARGET_FILE_DIR:pellix-desktop>/WebView2Loader.dll)
