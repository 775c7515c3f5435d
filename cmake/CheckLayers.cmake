# The engine reaches the graphics device through the Gr interfaces only: the engine's
# libraries must not link the OpenGL device, and (tests/CheckLayerIncludes.cmake, run by
# ctest) their sources must not include its headers or SDL's.

# Every library that target links, directly or through others.
function(qm_link_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(libs)
      foreach(lib ${libs})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        list(APPEND todo ${lib})
      endforeach()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(qm_check_layers)
  foreach(engine qm_demo qm_fx qm_scene qm_script)
    if(TARGET ${engine})
      qm_link_closure(${engine} closure)
      if(qm_gl IN_LIST closure)
        message(FATAL_ERROR "${engine} links qm_gl: the engine may use the graphics device "
                            "only through the Gr interfaces (src/gr)")
      endif()
    endif()
  endforeach()
endfunction()
