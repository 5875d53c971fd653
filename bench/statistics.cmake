# A year of trading in the statistics store, read by the results module on the module harness:
# statistics_year_bench.cpp -> bench_statistics_year.
if(TARGET bq_algo AND TARGET bq_test_modules)
  add_executable(bench_statistics_year ${CMAKE_CURRENT_LIST_DIR}/statistics_year_bench.cpp)
  target_include_directories(bench_statistics_year PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_statistics_year PRIVATE bq_algo bq_test_modules GTest::gtest
                        benchmark::benchmark_main Threads::Threads)
endif()

# One change (an order filled and traded) over a history of 1,000 orders to a year: the main
# thread's cycle, with a dashboard asking meanwhile, to a dashboard over TLS, and the memory with
# one that has stopped reading: statistics_change_bench.cpp -> bench_statistics_change.
if(TARGET bq_algo AND TARGET bq_test_modules AND TARGET bq_test_ipn)
  add_executable(bench_statistics_change ${CMAKE_CURRENT_LIST_DIR}/statistics_change_bench.cpp)
  target_include_directories(bench_statistics_change PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_statistics_change PRIVATE bq_algo bq_test_modules bq_test_ipn GTest::gtest
                        benchmark::benchmark_main Threads::Threads)
endif()
