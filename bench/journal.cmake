# The end-to-end journal benchmark reads the live feed through the dashboard test client.
if(TARGET bq_test_ipn)
  target_link_libraries(bench_journal PRIVATE bq_test_ipn)
endif()
