# The server benchmarks drive it through the dashboard test client.
if(TARGET bq_test_ipn)
  target_link_libraries(bench_ipn PRIVATE bq_test_ipn)
endif()

# The IPN client's benchmark drives it with the simulated adapter: ipn_client_bench.cpp -> bench_ipn_client.
if(TARGET bq_test_ipn AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/ipn_client_bench.cpp)
  add_executable(bench_ipn_client ${CMAKE_CURRENT_LIST_DIR}/ipn_client_bench.cpp)
  target_include_directories(bench_ipn_client PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_ipn_client PRIVATE bq_test_ipn bq_bench_minimal benchmark::benchmark_main Threads::Threads)
endif()
# The WebSocket cost of the server and the client against minimal Beast programs:
# ipn_websocket_bench.cpp -> bench_ipn_websocket.
if(TARGET bq_test_support AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/ipn_websocket_bench.cpp)
  add_executable(bench_ipn_websocket ${CMAKE_CURRENT_LIST_DIR}/ipn_websocket_bench.cpp)
  target_include_directories(bench_ipn_websocket PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_ipn_websocket PRIVATE bq_ipn bq_test_support Boost::headers OpenSSL::SSL
                        benchmark::benchmark_main Threads::Threads)
endif()
# A large streamed HTTPS answer to a reader at full speed: ipn_http_bench.cpp -> bench_ipn_http.
if(TARGET bq_test_ipn AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/ipn_http_bench.cpp)
  add_executable(bench_ipn_http ${CMAKE_CURRENT_LIST_DIR}/ipn_http_bench.cpp)
  target_include_directories(bench_ipn_http PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_ipn_http PRIVATE bq_test_ipn benchmark::benchmark_main Threads::Threads)
endif()
# The dashboard port's admission rate and what peers that stop reading may hold in the server:
# ipn_port_bench.cpp -> bench_ipn_port.
if(TARGET bq_test_ipn AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/ipn_port_bench.cpp)
  add_executable(bench_ipn_port ${CMAKE_CURRENT_LIST_DIR}/ipn_port_bench.cpp)
  target_include_directories(bench_ipn_port PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_ipn_port PRIVATE bq_test_ipn benchmark::benchmark_main Threads::Threads)
endif()
# Strangers on the dashboard port against a server in a child process (the program itself, run
# with --serve), with the web application's routes: ipn_strangers_bench.cpp -> bench_ipn_strangers.
if(TARGET bq_test_ipn AND TARGET bq_app AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/ipn_strangers_bench.cpp)
  add_executable(bench_ipn_strangers ${CMAKE_CURRENT_LIST_DIR}/ipn_strangers_bench.cpp)
  target_include_directories(bench_ipn_strangers PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_ipn_strangers PRIVATE bq_app bq_test_ipn benchmark::benchmark Threads::Threads)
endif()
