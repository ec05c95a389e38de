# A library whose only exports are the names of a version script (exports.map: the names
# between "global:" and "local:", one per line, ending with ";"); names after EXCLUDE are left
# out of the Windows .def (a variant built without them).
#
# Linux: the script itself, with every static library's symbols kept local.
# Windows: a .def generated from the same names; with --kill-at the stdcall functions are
# exported undecorated ("Initialize", never "Initialize@12"), and no other symbol is exported.
function(zv_exported_library target map)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  if(NOT WIN32)
    target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,--exclude-libs,ALL
                        -Wl,--no-undefined)
    return()
  endif()
  file(STRINGS ${map} lines)
  set(names)
  set(inGlobal FALSE)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line STREQUAL "global:")
      set(inGlobal TRUE)
    elseif(line MATCHES "^local:")
      set(inGlobal FALSE)
    elseif(inGlobal AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*);$")
      if(NOT CMAKE_MATCH_1 IN_LIST arg_EXCLUDE)
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${map} names no exports")
  endif()
  set(def "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
  list(JOIN names "\n  " body)
  file(CONFIGURE OUTPUT ${def} CONTENT "EXPORTS\n  ${body}\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map})
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_link_options(${target} PRIVATE ${def} -Wl,--kill-at,--enable-stdcall-fixup
                      -Wl,--exclude-all-symbols -Wl,--no-undefined)
endfunction()
