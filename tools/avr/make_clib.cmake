# Joins the AVR C library archives MEMBERS into the one archive OUTPUT.
# Run with cmake -P; MEMBERS is separated by "|". An archiver script keeps
# every member of every archive.
string(REPLACE "|" ";" MEMBERS "${MEMBERS}")
get_filename_component(dir ${OUTPUT} DIRECTORY)
get_filename_component(name ${OUTPUT} NAME)
file(MAKE_DIRECTORY ${dir})
file(REMOVE ${OUTPUT})
set(script "CREATE ${name}\n")
foreach(m ${MEMBERS})
  string(APPEND script "ADDLIB ${m}\n")
endforeach()
string(APPEND script "SAVE\nEND\n")
file(WRITE ${OUTPUT}.mri "${script}")
execute_process(COMMAND ${AR} -M INPUT_FILE ${OUTPUT}.mri WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc)
file(REMOVE ${OUTPUT}.mri)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${AR} could not build ${OUTPUT}")
endif()
