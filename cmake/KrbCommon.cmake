# Warnings, sanitizers and the helper that turns a folder into a library.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports false overlaps inside std::string at -O2 and above.
  add_compile_options(-Wno-restrict)
endif()
if(KRB_WERROR)
  add_compile_options(-Werror)
endif()

if(KRB_SANITIZE)
  string(REPLACE ";" "," _krb_san "${KRB_SANITIZE}")
  add_compile_options(-fsanitize=${_krb_san} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_krb_san})
  if(_krb_san MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

if(KRB_FUZZ)
  # Libraries carry coverage instrumentation; only the targets link the fuzzer main. Undefined
  # behaviour ends the run like a crash does, whatever UBSAN_OPTIONS say.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# krb_area_sources(<out-var> <dir>): every .cpp below <dir>.
function(krb_area_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# krb_link_system_libraries(<target>): every library of the system that is built in this tree.
# pexoViewer carries the foundation library whole and KelvoPP the raster library, so a program
# that links them takes neither again: one copy of each per process.
function(krb_link_system_libraries target)
  set(_libs VRKLib pexoViewer KRBnV2Loader KelvoPP)
  if(NOT TARGET pexoViewer)
    list(APPEND _libs foundation)
  endif()
  if(NOT TARGET KelvoPP)
    list(APPEND _libs raster)
  endif()
  foreach(lib ${_libs})
    if(TARGET ${lib})
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
endfunction()
