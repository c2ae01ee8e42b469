/* Forced into LMDB's mdb.c for the Windows build (cmake/windows.cmake), which compiles it with
 * MDB_FIXEDSIZE: the data file's section is made as large as the map, so the whole map is
 * backed by the file from the start.
 *
 * LMDB then still commits each page it takes from the map with VirtualAlloc(MEM_COMMIT). Windows
 * answers that with success; Wine maps a file's section committed whole and refuses the call.
 * commit_pages makes the same call and, when it is refused, answers success only if every page
 * of the range is committed already, so LMDB goes on where its pages are in fact there and fails
 * as before where they are not. */
#ifndef DYNFILE_LMDB_COMMIT_PAGES_H
#define DYNFILE_LMDB_COMMIT_PAGES_H

/* All of windows.h, as mdb.c includes it itself. */
#include <windows.h>

static LPVOID dynfile_commit_pages(LPVOID at, SIZE_T size, DWORD type, DWORD protect) {
  LPVOID done = VirtualAlloc(at, size, type, protect);
  if (done != NULL || type != MEM_COMMIT) return done;
  DWORD refused = GetLastError();
  const char* p = (const char*)at;
  const char* end = p + size;
  while (p < end) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(p, &region, sizeof region) == 0 || region.State != MEM_COMMIT) {
      SetLastError(refused);
      return NULL;
    }
    p = (const char*)region.BaseAddress + region.RegionSize;
  }
  return at;
}

#define VirtualAlloc dynfile_commit_pages

#endif
