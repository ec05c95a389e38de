# The layering, proven on the build's own include folders: a file of one layer that includes a
# header its arrows do not reach does not compile, and one whose arrows reach the header does.
# Each case preprocesses a one-line file with the include folders the layer's target compiles
# with; no object is made, so the whole check takes a fraction of a second.

# The target that compiles <layer>'s sources.
function(zv_layer_check_target layer out)
  if(layer STREQUAL "ui")
    set(${out} zorvane_ui PARENT_SCOPE)
  elseif(layer STREQUAL "host")
    set(${out} Zorvane PARENT_SCOPE)
  else()
    set(${out} zv_${layer} PARENT_SCOPE)
  endif()
endfunction()

# A case: <layer> including <header> is "refused" (not found) or "seen" (preprocesses).
function(zv_layer_check layer header expect)
  zv_layer_check_target(${layer} target)
  if(NOT TARGET ${target})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${layer}_includes_${header}" name)
  set(file ${CMAKE_BINARY_DIR}/layer-check/${name}.cpp)
  file(CONFIGURE OUTPUT ${file} CONTENT "#include \"${header}\"\n")
  set(test LayerRule.${name}_${expect})
  add_test(NAME ${test}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -E -o ${CMAKE_BINARY_DIR}/layer-check/${name}.i
                   "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>" ${file}
           COMMAND_EXPAND_LISTS)
  if(expect STREQUAL "refused")
    # Refused for the reason the rule gives, not for some other failure: GCC's and clang's
    # words for a header that is not in any include folder.
    string(REPLACE "." "\\." pattern "${header}")
    set_tests_properties(${test} PROPERTIES
      PASS_REGULAR_EXPRESSION "${pattern}: No such file or directory|'${pattern}' file not found")
  endif()
  set_tests_properties(${test} PROPERTIES LABELS layers TIMEOUT 30)
endfunction()

# Back-arrows the build refuses.
zv_layer_check(unit comm/VelquantisComm.h refused)
zv_layer_check(db links/IndexerLink.h refused)
zv_layer_check(links unit/Inst.h refused)
zv_layer_check(jobs unit/Inst.h refused)
zv_layer_check(comm ui/MapItem.h refused)
zv_layer_check(ui host/Registry.h refused)
# Arrows it allows: the layer just below, and layers further down.
zv_layer_check(db platform/Clock.h seen)
zv_layer_check(unit links/MdcLink.h seen)
zv_layer_check(comm links/IndexerLink.h seen)
