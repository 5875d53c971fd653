# The server benchmarks drive it through the dashboard test client.
if(TARGET bq_test_ipn)
  target_link_libraries(bench_ipn PRIVATE bq_test_ipn)
endif()
