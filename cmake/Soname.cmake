# varnel_soname(VARIABLE LIBRARY WHAT): sets the cache variable VARIABLE to the
# file name the dynamic loader knows LIBRARY by, its SONAME, read from the
# library file with objdump. The programs that open a library at run time
# rather than linking it open it by this name.
function(varnel_soname variable library what)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
    OUTPUT_VARIABLE headers RESULT_VARIABLE objdump_status)
  if(NOT objdump_status EQUAL 0 OR NOT headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "cannot read the SONAME of ${library} with '${CMAKE_OBJDUMP} -p'")
  endif()
  set(${variable} ${CMAKE_MATCH_1} CACHE INTERNAL "The file name ${what} is opened by")
  message(STATUS "${what} is opened at run time as ${CMAKE_MATCH_1}")
endfunction()
