# The layering check over the link graph that LinkGraph.cmake writes:
#   cmake -DGRAPH=<file> -P check-layers.cmake
#
# The base of the engine and of the programs is the parallel runtime
# (primparallel), the primitives (prim), the engine base (qvutils) and the
# plain helpers of the editor and the plug-in (qvmisc, common/misc). Every other target of the project is above the
# base, and a base target links only the base targets below it (kBelow); no
# target links, directly or through others, back to itself. Fails with a
# line for every breach.

cmake_minimum_required(VERSION 3.25)

if(NOT GRAPH)
  message(FATAL_ERROR "usage: cmake -DGRAPH=<link graph> -P check-layers.cmake")
endif()

set(kBase primparallel prim qvutils qvmisc)
set(kBelow_primparallel "")
set(kBelow_prim primparallel)
set(kBelow_qvutils prim primparallel)
set(kBelow_qvmisc "")

file(STRINGS "${GRAPH}" lines)
set(targets "")
foreach(line IN LISTS lines)
  if(line MATCHES "^target ([^ ]+)$")
    list(APPEND targets "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^link ([^ ]+) ([^ ]+)$")
    list(APPEND "links_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    list(APPEND "users_${CMAKE_MATCH_2}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(breaches "")
foreach(base IN LISTS kBase)
  if(NOT base IN_LIST targets)
    list(APPEND breaches "the base target ${base} is not in the graph")
  endif()
  foreach(linked IN LISTS "links_${base}")
    if(NOT linked IN_LIST "kBelow_${base}")
      list(APPEND breaches "${base} links ${linked}, which is not below it in the base")
    endif()
  endforeach()
endforeach()

# Cycles: peel off targets that link nothing left, then targets that nothing
# left links; whatever remains lies on a cycle or between two.
set(left ${targets})
foreach(neighbours links users)
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(target IN LISTS left)
      set(tied FALSE)
      foreach(other IN LISTS "${neighbours}_${target}")
        if(other IN_LIST left)
          set(tied TRUE)
          break()
        endif()
      endforeach()
      if(NOT tied)
        list(REMOVE_ITEM left "${target}")
        set(changed TRUE)
      endif()
    endforeach()
  endwhile()
endforeach()
if(left)
  list(JOIN left " " names)
  list(APPEND breaches "link cycle through: ${names}")
endif()

if(breaches)
  list(JOIN breaches "\n  " text)
  message(FATAL_ERROR "layering of ${GRAPH}:\n  ${text}")
endif()
list(LENGTH targets count)
message(STATUS "layering of ${GRAPH}: ${count} targets, base links only downward, no cycle")
