# The host program's own parts that its tests exercise directly, beside running it.
if(_exe STREQUAL "test_tools_mt")
  target_sources(${_exe} PRIVATE ${PROJECT_SOURCE_DIR}/tools/local_file_server.cpp)
endif()
# A module that a settings store planted by another user names, for krb to never load.
if(_exe STREQUAL "test_tools")
  if(NOT TARGET krb_planted_module)
    add_library(krb_planted_module MODULE ${CMAKE_CURRENT_LIST_DIR}/planted_module/planted_module.cpp)
  endif()
  add_dependencies(${_exe} krb_planted_module)
  target_compile_definitions(${_exe} PRIVATE KRB_PLANTED_MODULE="$<TARGET_FILE:krb_planted_module>")
endif()
