# velko_module(<name> DEPS <targets...>)
# One static library per module folder, velko_<name>, made of the folder's *.cpp.
# Headers are included from the repository root: #include "signer/Certificate.h".
function(velko_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(velko_${name} STATIC ${srcs})
    target_include_directories(velko_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(velko_${name} PUBLIC ${M_DEPS})
  else()
    add_library(velko_${name} INTERFACE)
    target_include_directories(velko_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(velko_${name} INTERFACE ${M_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELKO_LIBRARIES velko_${name})
endfunction()

# All module libraries built so far, for tests, fuzz targets and benchmarks.
function(velko_all_libraries out)
  get_property(libs GLOBAL PROPERTY VELKO_LIBRARIES)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# Builds the calling folder's targets without the sanitizers: modules loaded
# into programs that were not built with them (pkcs11-tool), or preloaded
# ahead of a program's own libraries.
function(velko_without_sanitizers)
  get_directory_property(opts COMPILE_OPTIONS)
  list(FILTER opts EXCLUDE REGEX "sanitize")
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${opts}")
  get_directory_property(lopts LINK_OPTIONS)
  list(FILTER lopts EXCLUDE REGEX "sanitize")
  set_directory_properties(PROPERTIES LINK_OPTIONS "${lopts}")
endfunction()
