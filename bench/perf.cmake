# Benchmarks of the whole run and of the program's own parts (bench/run drives the first).
# Included from the top level, beside bench/CMakeLists.txt of the engine's benchmarks.

# The writer of the large catalogues the whole-run benchmark reads.
add_executable(bench_make_catalogue ${CMAKE_CURRENT_LIST_DIR}/make_catalogue.cc)
target_link_libraries(bench_make_catalogue PRIVATE btrieve btrieve_fixture catalog_records)
set_target_properties(bench_make_catalogue PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# Formatting of file entries and the text operations behind them.
find_package(benchmark REQUIRED)
add_executable(entry_bench ${CMAKE_CURRENT_LIST_DIR}/entry_bench.cc)
target_link_libraries(entry_bench PRIVATE run benchmark::benchmark)
set_target_properties(entry_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The walk along key 1 on files in key order and in shuffled order, through both page sources.
add_executable(walk_order_bench ${CMAKE_CURRENT_LIST_DIR}/walk_order_bench.cc)
target_link_libraries(walk_order_bench PRIVATE btrieve btrieve_fixture benchmark::benchmark)
target_compile_definitions(walk_order_bench PRIVATE QX_BUILD_DIR="${CMAKE_BINARY_DIR}")
set_target_properties(walk_order_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The sorting part of the whole-run benchmark's floor: std::sort of as many keys as files.
add_executable(bench_sort_keys ${CMAKE_CURRENT_LIST_DIR}/sort_keys.cc)
set_target_properties(bench_sort_keys PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# What reading records scattered through a file costs here, by pread and through a mapping.
add_executable(bench_scattered_reads ${CMAKE_CURRENT_LIST_DIR}/scattered_reads.cc)
set_target_properties(bench_scattered_reads PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# What one run costs (time, peak anonymous and resident memory, bytes read from the device), and
# the eviction of the catalogue from the page cache before a cold run.
add_executable(bench_measure ${CMAKE_CURRENT_LIST_DIR}/measure.cc)
set_target_properties(bench_measure PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_executable(bench_evict ${CMAKE_CURRENT_LIST_DIR}/evict.cc)
set_target_properties(bench_evict PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
