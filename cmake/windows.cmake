# The Windows build (MinGW-w64 i686): the run-time "v60runx.dll", the library "dynfile.dll",
# the driver DLLs ("V60spxX.dll", ...) and the programs that use them go into <build>/bin, where
# Windows' loader finds a program's DLLs. The test programs stay in <build>/tests and find the
# DLLs through WINEPATH (tests/windows/run-wine-tests.sh sets it).
set(DYNFILE_WINDOWS_BIN_DIR ${PROJECT_BINARY_DIR}/bin)

# GoogleTest from the sources of Debian's googletest package, built for MinGW.
set(DYNFILE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${DYNFILE_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources are missing in ${DYNFILE_GTEST_SOURCE_DIR} "
                      "(tools/install-deps.sh installs the googletest package)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${DYNFILE_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Someone else's code: none of our warnings.
foreach(t gtest gtest_main gmock gmock_main)
  if(TARGET ${t})
    set_property(TARGET ${t} PROPERTY COMPILE_OPTIONS -w)
  endif()
endforeach()
# (GoogleTest's own build names its targets GTest::gtest, GTest::gmock, ... already.)

# Test folders and files that reach for POSIX itself (dlopen, fork, processes) or for the
# command-line program, which is built for Linux only. tests/windows covers the loader's and
# the shared library's Windows side.
set(DYNFILE_WINDOWS_SKIPPED_TESTS
  host/drivers/odbc   # a PostgreSQL server of their own and the command-line program
  cli      # runs the command-line program as a process
  shared   # dlopen of the shared library (test_windows_dll loads the DLL)
  tools    # the command-line program's parts
)
# Besides these, every test file that includes <sys/wait.h> or <dlfcn.h> is left out (child
# processes, dlopen): tests/CMakeLists.txt looks. These use such a helper without including it:
set(DYNFILE_WINDOWS_SKIPPED_TEST_FILES
  host/drivers/text/text_program_test.cpp    # runs a program as a child process
  host/drivers/spandrex_faults_test.cpp      # faults injected into SQLite through dlopen
  host/drivers/dbf/dbf_program_test.cpp      # runs the command-line program
  host/drivers/dbf/dbf_readers_test.cpp      # runs Debian's .DBF readers (Python, GDAL)
  host/drivers/keyed/keyed_program_test.cpp  # runs the command-line program
)

# Drivers not built for Windows (none now).
set(DYNFILE_WINDOWS_SKIPPED_DRIVERS "")

# LMDB for the BTRIEVE driver: Debian has no MinGW build of it, so its sources (the 0.9 line,
# whose files are the ones Debian's liblmdb writes on Linux) are fetched pinned by
# tools/fetch-lmdb.sh into build/deps/lmdb (or DYNFILE_LMDB_DIR) and compiled in as the static
# library dynfile::lmdb. MDB_FIXEDSIZE makes the data file as long as its map, which is what
# Wine can map; host/windows/lmdb/commit_pages.h lets LMDB's page commits pass there.
set(DYNFILE_LMDB_DIR "${PROJECT_SOURCE_DIR}/build/deps/lmdb" CACHE PATH
    "Folder of the pinned LMDB sources (fetched when they are missing)")
execute_process(
  COMMAND bash "${PROJECT_SOURCE_DIR}/tools/fetch-lmdb.sh" "${DYNFILE_LMDB_DIR}"
  RESULT_VARIABLE lmdb_fetch_result)
if(NOT lmdb_fetch_result EQUAL 0 OR NOT EXISTS "${DYNFILE_LMDB_DIR}/mdb.c")
  message(FATAL_ERROR "the pinned LMDB sources could not be fetched into ${DYNFILE_LMDB_DIR} "
                      "(tools/fetch-lmdb.sh)")
endif()
add_library(dynfile_lmdb STATIC "${DYNFILE_LMDB_DIR}/mdb.c" "${DYNFILE_LMDB_DIR}/midl.c")
add_library(dynfile::lmdb ALIAS dynfile_lmdb)
target_include_directories(dynfile_lmdb SYSTEM PUBLIC "${DYNFILE_LMDB_DIR}")
# Someone else's code: none of our warnings, always optimised.
set_property(TARGET dynfile_lmdb PROPERTY COMPILE_OPTIONS -w -O2
  -include ${PROJECT_SOURCE_DIR}/host/windows/lmdb/commit_pages.h)
target_compile_definitions(dynfile_lmdb PRIVATE MDB_FIXEDSIZE)

# The owner hashes of SPANDREX and VARNAK and VARNAK's encryption: no sodium library exists for
# MinGW here, so the few calls they make come from host/windows/sodium/sodium.h over libgcrypt
# (libgcrypt-mingw-w64-dev), linked in statically. The hashes, keys, sealed records and their
# stored forms are the same as the Linux build's with libsodium.
find_library(DYNFILE_GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
find_library(DYNFILE_GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
set(DYNFILE_SODIUM_LIBRARY "${DYNFILE_GCRYPT_LIBRARY};${DYNFILE_GPG_ERROR_LIBRARY};ws2_32" CACHE
    STRING "What the sodium calls of the drivers link (Windows: libgcrypt)" FORCE)
include_directories(BEFORE ${PROJECT_SOURCE_DIR}/host/windows/sodium)
