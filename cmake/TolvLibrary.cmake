# tolv_add_layer(<target> <dir>): one static library per layer, built from every
# .cpp below <dir>. A layer with no sources yet gets an empty placeholder unit.
function(tolv_add_layer target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(NOT sources)
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${target}_placeholder.cpp)
    if(NOT EXISTS ${placeholder})
      file(WRITE ${placeholder} "// layer has no code yet\n")
    endif()
    set(sources ${placeholder})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  # The standard headers that nearly every unit reads, parsed once per layer.
  target_precompile_headers(${target} PRIVATE <string> <vector> <map> <memory> <mutex>)
endfunction()
