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
quelt_static_dependency(deps::tree_sitter libtree-sitter.a)
quelt_static_dependency(deps::z libz.a)

# OpenSSL: the program opens the shared crypto library on first use (only to
# check a release's signature, support/crypto_library.h); the HTTP helper links
# the static archives.
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
add_library(deps::crypto INTERFACE IMPORTED GLOBAL)
target_link_libraries(deps::crypto INTERFACE OpenSSL::Crypto Threads::Threads)
add_library(deps::ssl INTERFACE IMPORTED GLOBAL)
target_link_libraries(deps::ssl INTERFACE OpenSSL::SSL deps::crypto)
quelt_static_dependency(deps::crypto_archive libcrypto.a Threads::Threads)
quelt_static_dependency(deps::ssl_archive libssl.a deps::crypto_archive)

# HTTP client and server for the tests' own servers: Debian's cpp-httplib, a
# header of declarations and a shared library built against the shared
# OpenSSL, zlib and brotli. The compile definitions are the ones the library
# was built with: they change the layout of its classes.
find_library(QUELT_HTTPLIB_LIBRARY NAMES cpp-httplib REQUIRED)
find_path(QUELT_HTTPLIB_INCLUDE httplib.h REQUIRED)
add_library(deps::httplib SHARED IMPORTED GLOBAL)
set_target_properties(deps::httplib PROPERTIES
  IMPORTED_LOCATION ${QUELT_HTTPLIB_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${QUELT_HTTPLIB_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS "CPPHTTPLIB_OPENSSL_SUPPORT;CPPHTTPLIB_ZLIB_SUPPORT;CPPHTTPLIB_BROTLI_SUPPORT"
  INTERFACE_LINK_LIBRARIES "deps::ssl;deps::crypto;ZLIB::ZLIB;Threads::Threads")

# The HTTP helper (quelt_local/base/http_module.h) is one static program, so
# it compiles cpp-httplib's own single header, taken by scripts/install-deps
# from Debian's source package of the same release (its patches applied), with
# TLS through the static OpenSSL and neither zlib nor brotli (the helper asks
# for no compression). Third-party code: its warnings are off.
set(QUELT_HTTPLIB_DIR /opt/quelt-deps/cpp-httplib-0.11.4+ds-1+deb12u1 CACHE PATH
  "Folder of cpp-httplib's single header (httplib.h)")
if(NOT EXISTS ${QUELT_HTTPLIB_DIR}/httplib.h)
  message(FATAL_ERROR "cpp-httplib's single header not found in ${QUELT_HTTPLIB_DIR}: run scripts/install-deps "
    "or set QUELT_HTTPLIB_DIR")
endif()
add_library(deps::httplib_header INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::httplib_header PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${QUELT_HTTPLIB_DIR}
  INTERFACE_INCLUDE_DIRECTORIES ${QUELT_HTTPLIB_DIR}
  INTERFACE_COMPILE_DEFINITIONS "CPPHTTPLIB_OPENSSL_SUPPORT"
  INTERFACE_LINK_LIBRARIES "deps::ssl_archive;Threads::Threads")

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

# ---- Python grammar for tree-sitter --------------------------------------------
# The C sources of the npm package tree-sitter-python, pinned and unpacked
# outside the source tree by scripts/install-deps, compiled into a small static
# library beside Debian's libtree-sitter. Third-party code: its warnings are off.
set(QUELT_TREE_SITTER_PYTHON_DIR /opt/quelt-deps/tree-sitter-python-0.23.6 CACHE PATH
  "Folder of the tree-sitter-python package (holds src/parser.c and src/scanner.c)")
if(NOT EXISTS ${QUELT_TREE_SITTER_PYTHON_DIR}/src/parser.c OR NOT EXISTS ${QUELT_TREE_SITTER_PYTHON_DIR}/src/scanner.c)
  message(FATAL_ERROR "tree-sitter-python not found in ${QUELT_TREE_SITTER_PYTHON_DIR}: run scripts/install-deps "
    "or set QUELT_TREE_SITTER_PYTHON_DIR")
endif()
add_library(quelt_tree_sitter_python STATIC
  ${QUELT_TREE_SITTER_PYTHON_DIR}/src/parser.c ${QUELT_TREE_SITTER_PYTHON_DIR}/src/scanner.c)
set_target_properties(quelt_tree_sitter_python PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
target_include_directories(quelt_tree_sitter_python PRIVATE ${QUELT_TREE_SITTER_PYTHON_DIR}/src)
target_compile_options(quelt_tree_sitter_python PRIVATE -w)
target_link_libraries(quelt_tree_sitter_python PUBLIC deps::tree_sitter)
add_library(deps::tree_sitter_python ALIAS quelt_tree_sitter_python)

# ---- SQLite ---------------------------------------------------------------------
# The official amalgamation, pinned and unpacked outside the source tree by
# scripts/install-deps, compiled with the program's own options. Debian's
# library registers its full-text, R-tree and other extensions on every
# connection, and the program uses none of them: every hook call opens the
# local log, and that work was part of its start.
#   SQLITE_OMIT_LOAD_EXTENSION   no extension is ever loaded (nor dlopen linked)
#   SQLITE_OMIT_JSON             no SQL uses the JSON functions
#   SQLITE_OMIT_DEPRECATED, SQLITE_OMIT_SHARED_CACHE   unused interfaces
#   SQLITE_DEFAULT_MEMSTATUS=0   no memory statistics (a lock on every allocation)
#   SQLITE_DEFAULT_WAL_SYNCHRONOUS=1   synchronous=NORMAL in WAL mode (the store sets it too)
#   SQLITE_LIKE_DOESNT_MATCH_BLOBS, SQLITE_USE_ALLOCA   as SQLite recommends
#   SQLITE_SECURE_DELETE         deleted rows are overwritten, as Debian's library did
#   SQLITE_THREADSAFE=1          connections may be used from several threads
#   SQLITE_DEFAULT_LOOKASIDE=0,0 no lookaside memory: each connection otherwise lays out
#                                its whole block at open (some 10 pages for a short process)
# Third-party code: its warnings are off; one unit, so it stays out of unity batches.
set(QUELT_SQLITE_DIR /opt/quelt-deps/sqlite-3520000 CACHE PATH "Folder of the SQLite amalgamation (sqlite3.c, sqlite3.h)")
if(NOT EXISTS ${QUELT_SQLITE_DIR}/sqlite3.c OR NOT EXISTS ${QUELT_SQLITE_DIR}/sqlite3.h)
  message(FATAL_ERROR "SQLite not found in ${QUELT_SQLITE_DIR}: run scripts/install-deps or set QUELT_SQLITE_DIR")
endif()
add_library(quelt_sqlite STATIC ${QUELT_SQLITE_DIR}/sqlite3.c)
set_target_properties(quelt_sqlite PROPERTIES C_STANDARD 11 C_EXTENSIONS ON UNITY_BUILD OFF)
target_include_directories(quelt_sqlite SYSTEM PUBLIC ${QUELT_SQLITE_DIR})
target_compile_definitions(quelt_sqlite PRIVATE
  SQLITE_OMIT_LOAD_EXTENSION SQLITE_OMIT_JSON SQLITE_OMIT_DEPRECATED SQLITE_OMIT_SHARED_CACHE
  SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_DEFAULT_WAL_SYNCHRONOUS=1 SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_USE_ALLOCA
  SQLITE_SECURE_DELETE SQLITE_THREADSAFE=1 SQLITE_DEFAULT_LOOKASIDE=0,0)
target_compile_options(quelt_sqlite PRIVATE -w)
target_link_libraries(quelt_sqlite PUBLIC Threads::Threads m)
add_library(deps::sqlite3 ALIAS quelt_sqlite)
