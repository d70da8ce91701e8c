# Third-party libraries, linked statically where Debian ships an archive:
# every shared library costs start-up time in each hook process.

function(quelt_static_dependency target archive)
  find_library(_path NAMES ${archive} REQUIRED NO_CACHE)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${_path})
  if(ARGN)
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARGN}")
  endif()
  unset(_path)
endfunction()

find_package(Threads REQUIRED)

quelt_static_dependency(deps::pcre2 libpcre2-8.a)
set_property(TARGET deps::pcre2 PROPERTY INTERFACE_COMPILE_DEFINITIONS PCRE2_CODE_UNIT_WIDTH=8 PCRE2_STATIC)
quelt_static_dependency(deps::utf8proc libutf8proc.a)
set_property(TARGET deps::utf8proc PROPERTY INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
quelt_static_dependency(deps::yaml libyaml.a)
quelt_static_dependency(deps::sqlite3 libsqlite3.a Threads::Threads ${CMAKE_DL_LIBS} m)
quelt_static_dependency(deps::crypto libcrypto.a Threads::Threads ${CMAKE_DL_LIBS})
quelt_static_dependency(deps::ssl libssl.a deps::crypto)
quelt_static_dependency(deps::z libz.a)
quelt_static_dependency(deps::tree_sitter libtree-sitter.a)

# Header-only libraries.
find_package(nlohmann_json 3.11 REQUIRED)
add_library(deps::json INTERFACE IMPORTED GLOBAL)
target_link_libraries(deps::json INTERFACE nlohmann_json::nlohmann_json)
add_library(deps::toml INTERFACE IMPORTED GLOBAL)
find_path(QUELT_TOML_INCLUDE toml++/toml.h REQUIRED)
add_library(deps::date INTERFACE IMPORTED GLOBAL)
find_path(QUELT_DATE_INCLUDE date/date.h REQUIRED)

if(QUELT_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUELT_BENCH)
  find_package(benchmark REQUIRED)
endif()
