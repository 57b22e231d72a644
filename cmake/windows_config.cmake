# config/windows.json holds the window labels and the fox window sizes that the host and the pages
# share. The pages import the file; the host gets it as the header config/windows.h, made here
# from config/windows.h.in. Editing the JSON reconfigures the build.
set(_windows_json_file ${CMAKE_SOURCE_DIR}/config/windows.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_windows_json_file})
file(READ ${_windows_json_file} _windows_json)
foreach(_key main quickAdd chat fox)
  string(JSON TAVO_LABEL_${_key} GET "${_windows_json}" labels ${_key})
endforeach()
foreach(_mode taskbar small big)
  foreach(_side width height)
    string(JSON TAVO_FOX_${_mode}_${_side} GET "${_windows_json}" foxWindowSizes ${_mode} ${_side})
  endforeach()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/config/windows.h.in ${CMAKE_BINARY_DIR}/generated/config/windows.h @ONLY)
