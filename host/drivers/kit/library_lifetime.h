// What a driver library keeps for its whole life, and what it does when it is unloaded.
//
// A driver's process-wide objects (its table of open files, its databases, its one driver
// object) must outlive everything that may still call the driver, including blocks closed
// during the process's exit, so they are heap objects that no static destructor frees. When
// the library is unloaded (Vrw$FreeLibrary of its last reference), or at the very end of the
// process while it is still loaded, the kit first runs the driver's unload hooks (close the
// files still open) and then frees every object kept with KeepUntilUnload, newest first:
// nothing stays behind unreachable once the library's memory is gone.
#pragma once

namespace host::kit {

// Registers a hook to run at unload; hooks run newest first, before any kept object is freed.
void AtLibraryUnload(void (*hook)());

// Takes an object (made with new) for the life of the library and returns it.
template <typename T>
T* KeepUntilUnload(T* object);

namespace detail {
void Keep(void* object, void (*destroy)(void*));
}  // namespace detail

template <typename T>
T* KeepUntilUnload(T* object) {
  detail::Keep(object, [](void* p) { delete static_cast<T*>(p); });
  return object;
}

}  // namespace host::kit
