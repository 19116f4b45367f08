# Fails when OpenMP shows up outside the two places that may hold it: the
# simd directive macros (platform/prim/include/prim/simd.h) and the guard
# that keeps CHOLMOD's own OpenMP loops sequential
# (platform/sparse/src/cholmod_system.cpp). Parallel loops go through
# prim/parallel.h; an OpenMP directive anywhere else would open a second
# pool of threads that spin while idle, and, since the code is built with
# -fopenmp-simd only, would be dropped without a word.
#
#   cmake -DROOT=<source tree> -P check-openmp.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check-openmp.cmake")
endif()

# Every folder of the tree but build folders and hidden ones.
file(GLOB entries RELATIVE ${ROOT} LIST_DIRECTORIES true ${ROOT}/*)
set(folders "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${ROOT}/${entry} AND NOT entry MATCHES "^(build|\\.)")
    list(APPEND folders ${entry})
  endif()
endforeach()
set(allowed_directives platform/prim/include/prim/simd.h)
set(allowed_runtime platform/sparse/src/cholmod_system.cpp)

set(found "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.c
       ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.cc)
  foreach(file IN LISTS files)
    # A directive as a pragma line or through the _Pragma operator.
    file(STRINGS ${ROOT}/${file} directives REGEX "^[ \t]*#[ \t]*pragma[ \t]+omp|_Pragma[ \t]*\\([ \t]*\"[ \t]*omp")
    if(directives AND NOT file IN_LIST allowed_directives)
      list(APPEND found "${file}: ${directives}")
    endif()
    # The OpenMP run-time library: its header, or calls into it.
    file(STRINGS ${ROOT}/${file} runtime REGEX "#[ \t]*include[ \t]*<omp\\.h>|(^|[^a-zA-Z_])omp_[a-z_]+[ \t]*\\(")
    if(runtime AND NOT file IN_LIST allowed_runtime)
      list(APPEND found "${file}: ${runtime}")
    endif()
  endforeach()
endforeach()

if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "OpenMP outside prim/simd.h and the CHOLMOD guard:\n  ${lines}")
endif()
