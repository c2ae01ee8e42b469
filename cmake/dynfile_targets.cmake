# Helpers shared by the folders: sources are picked up by folder, so adding a file to a
# subsystem needs no edit here.

# All .cpp files below DIR (recursive), sorted.
function(dynfile_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
