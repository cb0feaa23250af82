# The test module: a shared library that the class registry loads with dlopen.
if(NOT TARGET com_test_module)
  add_library(com_test_module MODULE ${CMAKE_CURRENT_LIST_DIR}/test_module/test_counter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_module/test_control.cpp)
  target_link_libraries(com_test_module PRIVATE platform)
  target_include_directories(com_test_module PRIVATE ${PROJECT_SOURCE_DIR})
endif()
add_dependencies(${_exe} com_test_module)
target_compile_definitions(${_exe} PRIVATE KRB_COM_TEST_MODULE="$<TARGET_FILE:com_test_module>")
