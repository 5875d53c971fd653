# Decode throughput of the adapter messages: ipn_messages_bench.cpp -> bench_ipn_messages.
if(TARGET bq_ipn)
  add_executable(bench_ipn_messages ${CMAKE_CURRENT_LIST_DIR}/ipn_messages_bench.cpp)
  target_include_directories(bench_ipn_messages PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_ipn_messages PRIVATE bq_ipn benchmark::benchmark_main Threads::Threads)
endif()
