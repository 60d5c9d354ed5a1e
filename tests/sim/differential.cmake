# Random scripts compiled by kvi_generator and run by kvi_sim, compared with the
# node model in CPython; the model itself is checked against plain Python first.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME sim_model
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/model_check.py --seed 1)
# The sanitizer build runs a smaller share: the full count runs in the plain build.
if(KIVO_SANITIZE)
  set(KIVO_DIFF_FUNCTIONS 600)
  set(KIVO_DIFF_MIN 200)
  set(KIVO_DIFF_MIN_STACKS 50)
else()
  set(KIVO_DIFF_FUNCTIONS 3000)
  set(KIVO_DIFF_MIN 1000)
  set(KIVO_DIFF_MIN_STACKS 300)
endif()
add_test(NAME sim_differential
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/differential.py --seed 1
                 --functions ${KIVO_DIFF_FUNCTIONS} --min-compared ${KIVO_DIFF_MIN}
                 --min-stacks ${KIVO_DIFF_MIN_STACKS} --jobs 2
                 --bin-dir $<TARGET_FILE_DIR:kvi_generator>)
set_tests_properties(sim_differential PROPERTIES TIMEOUT 1200 RUN_SERIAL TRUE
                     ENVIRONMENT "${KIVO_TEST_ENVIRONMENT}")
