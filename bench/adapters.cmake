# The adapter client's latency benchmark runs it against the simulated adapter.
if(TARGET bq_test_ipn)
  target_link_libraries(bench_adapters PRIVATE bq_test_ipn bq_bench_minimal)
endif()
