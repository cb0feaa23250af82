# The host program's own parts that its tests exercise directly, beside running it.
if(_exe STREQUAL "test_tools_mt")
  target_sources(${_exe} PRIVATE ${PROJECT_SOURCE_DIR}/tools/local_file_server.cpp)
endif()
