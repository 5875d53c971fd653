# The 2+X algorithm against simulated venues with moving books: e2e_bench.cpp -> bench_e2e, with a
# main of its own for its run-time flag.
if(TARGET bq_algo AND TARGET bq_test_ipn)
  add_executable(bench_e2e ${CMAKE_CURRENT_LIST_DIR}/e2e_bench.cpp)
  target_include_directories(bench_e2e PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_e2e PRIVATE bq_algo bq_test_ipn bq_test_support benchmark::benchmark Threads::Threads)
endif()
