# The python3 that the tests' checks run on: one that can import mido, the
# MIDI reader written by other people that the converter and the generated
# files are held against. Debian's python3-mido belongs to the system's
# python3; a python3 that comes first in PATH (a virtual environment, pyenv)
# may not have it. Sets VARNEL_PYTHON3, falling back to the python3 in PATH,
# with which the checks report what is missing.
find_program(VARNEL_PATH_PYTHON3 python3)
set(VARNEL_PYTHON3 ${VARNEL_PATH_PYTHON3})
foreach(candidate ${VARNEL_PATH_PYTHON3} /usr/bin/python3)
  if(EXISTS ${candidate})
    execute_process(COMMAND ${candidate} -c "import mido" RESULT_VARIABLE no_mido OUTPUT_QUIET ERROR_QUIET)
    if(no_mido EQUAL 0)
      set(VARNEL_PYTHON3 ${candidate})
      break()
    endif()
  endif()
endforeach()
