# The tools the Windows installer carries beside pellix-desktop.exe, in the bin folder: the real
# pellix.exe and kesto.exe from PELLIX_TOOL_DIR, else placeholders that say this build carries no
# tool and exit 1 (packaging/windows/installer.nsi says so in its name too).
set(PELLIX_TOOL_DIR "" CACHE PATH
  "Folder holding the real pellix.exe and kesto.exe; empty builds placeholders")
if(PELLIX_TOOL_DIR)
  foreach(tool pellix.exe kesto.exe)
    if(NOT EXISTS "${PELLIX_TOOL_DIR}/${tool}")
      message(FATAL_ERROR "PELLIX_TOOL_DIR names ${PELLIX_TOOL_DIR}, which holds no ${tool}")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/pellix.exe ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kesto.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E copy ${PELLIX_TOOL_DIR}/pellix.exe ${PELLIX_TOOL_DIR}/kesto.exe
            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    DEPENDS ${PELLIX_TOOL_DIR}/pellix.exe ${PELLIX_TOOL_DIR}/kesto.exe
    COMMENT "Copying pellix.exe and kesto.exe from ${PELLIX_TOOL_DIR}")
  add_custom_target(pellix_tools ALL DEPENDS
    ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/pellix.exe ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kesto.exe)
else()
  add_custom_target(pellix_tools ALL)
  foreach(tool pellix kesto)
    add_executable(${tool}_placeholder src/tools/tool_placeholder_win32.cpp)
    target_compile_options(${tool}_placeholder PRIVATE ${PELLIX_WARNINGS})
    target_compile_definitions(${tool}_placeholder PRIVATE PELLIX_TOOL_NAME="${tool}")
    set_target_properties(${tool}_placeholder PROPERTIES OUTPUT_NAME ${tool})
    add_dependencies(pellix_tools ${tool}_placeholder)
  endforeach()
endif()
