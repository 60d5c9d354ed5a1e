# Random scripts compiled by kvi_generator and run by kvi_sim, compared with the
# node model in CPython; the model itself is checked against plain Python first.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME sim_model
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/model_check.py --seed 1)
add_test(NAME sim_differential
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/differential.py --seed 1
                 --functions 3000 --min-compared 1000 --jobs 2 --bin-dir $<TARGET_FILE_DIR:kvi_generator>)
set_tests_properties(sim_differential PROPERTIES TIMEOUT 1200 RUN_SERIAL TRUE)
