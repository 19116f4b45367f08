# Checks that the README shows code files exactly as they are, each as one
# fenced block:
#   cmake -DREADME=<README.md> -DBLOCKS=<language>=<file>[|...] -P check-readme-code.cmake
# The files are built and run by the tests, so the README's copy cannot rot.

cmake_minimum_required(VERSION 3.25)

file(READ "${README}" readme)
string(REPLACE "|" ";" blocks "${BLOCKS}")
set(stale "")
foreach(block IN LISTS blocks)
  string(REGEX MATCH "^([^=]+)=(.+)$" ignored "${block}")
  set(language "${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_2}")
  file(READ "${path}" code)
  string(FIND "${readme}" "```${language}\n${code}```\n" at)
  if(at EQUAL -1)
    list(APPEND stale "${path}")
  endif()
endforeach()
if(stale)
  list(JOIN stale ", " names)
  message(FATAL_ERROR "${README} does not show, as one ```block```, the text of: ${names}")
endif()
