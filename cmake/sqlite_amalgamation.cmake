# The pinned SQLite amalgamation (with its encryption extension) as the static library
# `dynfile_sqlite3` (alias `dynfile::sqlite3`). The SPANDREX driver is built against it on Linux
# and on Windows, so both builds write the same files. The sources are fetched and checked by
# tools/fetch-sqlite.sh at configure time into build/deps/sqlite3mc (or DYNFILE_SQLITE_DIR).
set(DYNFILE_SQLITE_DIR "${PROJECT_SOURCE_DIR}/build/deps/sqlite3mc" CACHE PATH
    "Folder of the pinned SQLite amalgamation (fetched when it is missing)")

execute_process(
  COMMAND bash "${PROJECT_SOURCE_DIR}/tools/fetch-sqlite.sh" "${DYNFILE_SQLITE_DIR}"
  RESULT_VARIABLE sqlite_fetch_result)
if(NOT sqlite_fetch_result EQUAL 0 OR NOT EXISTS "${DYNFILE_SQLITE_DIR}/sqlite3.c")
  message(FATAL_ERROR "the pinned SQLite amalgamation could not be fetched into "
                      "${DYNFILE_SQLITE_DIR} (tools/fetch-sqlite.sh)")
endif()

add_library(dynfile_sqlite3 STATIC "${DYNFILE_SQLITE_DIR}/sqlite3.c")
add_library(dynfile::sqlite3 ALIAS dynfile_sqlite3)
# The headers are someone else's: included as system headers, so our warnings stay ours.
target_include_directories(dynfile_sqlite3 SYSTEM PUBLIC "${DYNFILE_SQLITE_DIR}")
# Third-party code: built without our warning and sanitizer flags (a sanitized SQLite makes
# every build of it minutes slower and finds nothing of ours), always optimised.
set_property(TARGET dynfile_sqlite3 PROPERTY COMPILE_OPTIONS -w -O3)
# The encryption code uses SSE2 intrinsics; i686 does not enable them by default.
target_compile_options(dynfile_sqlite3 PRIVATE -msse2)
target_compile_definitions(dynfile_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED
  SQLITE_OMIT_SHARED_CACHE)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(dynfile_sqlite3 PUBLIC Threads::Threads m)
endif()
