// The driver library's unload: hooks first, then the kept objects.
#include "host/drivers/kit/library_lifetime.h"

#include <cstddef>
#include <vector>

namespace host::kit {
namespace {

struct Kept {
  void* object;
  void (*destroy)(void*);
};

// Plain pointers, so that no static destructor runs before the unload does; created on first
// use, freed by the unload.
std::vector<void (*)()>* hooks = nullptr;
std::vector<Kept>* kept = nullptr;

// Runs when the library is unloaded, before its static objects are destroyed, or at the end of
// the process after them (the heap objects above are never among them).
__attribute__((destructor)) void UnloadLibrary() {
  if (hooks != nullptr) {
    for (size_t i = hooks->size(); i > 0; --i) (*hooks)[i - 1]();
    delete hooks;
    hooks = nullptr;
  }
  if (kept != nullptr) {
    for (size_t i = kept->size(); i > 0; --i) (*kept)[i - 1].destroy((*kept)[i - 1].object);
    delete kept;
    kept = nullptr;
  }
}

}  // namespace

void AtLibraryUnload(void (*hook)()) {
  if (hooks == nullptr) hooks = new std::vector<void (*)()>;
  hooks->push_back(hook);
}

namespace detail {
void Keep(void* object, void (*destroy)(void*)) {
  if (kept == nullptr) kept = new std::vector<Kept>;
  kept->push_back({object, destroy});
}
}  // namespace detail

}  // namespace host::kit
