# Helpers shared by the folders: sources are picked up by folder, so adding a file to a
# subsystem needs no edit here.

# All .cpp files below DIR (recursive), sorted.
function(dynfile_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Where the run-time library and the drivers go in the build tree. The run-time's library
# loading looks for drivers in "drivers" next to libv60runx.so, so every program of the build
# finds them without a setting.
set(DYNFILE_RUNTIME_DIR ${PROJECT_BINARY_DIR}/lib)
set(DYNFILE_DRIVER_DIR ${DYNFILE_RUNTIME_DIR}/drivers)
if(WIN32)
  # Windows' loader finds a program's DLLs in the program's folder: everything goes together.
  set(DYNFILE_RUNTIME_DIR ${PROJECT_BINARY_DIR}/bin)
  set(DYNFILE_DRIVER_DIR ${DYNFILE_RUNTIME_DIR})
endif()
# Every driver target, so that programs and tests can depend on them all.
if(NOT TARGET dynfile_drivers)
  add_custom_target(dynfile_drivers)
endif()

# dynfile_add_driver(<target> LIBRARY <name> SOURCES <files...> [LIBRARIES <libs...>]
#                    [OUTPUT_DIRECTORY <dir>])
# Builds a driver plug-in: a shared object named after the driver library as the run-time
# names it ("V60db3X" -> libV60db3X.so on Linux, V60db3X.dll on Windows), linked to the
# run-time library and the driver kit. Only the record exported with
# DYNFILE_EXPORT_DRIVER_RECORD (host/drivers/kit/driver_export.h) leaves it. It goes into the
# build's driver folder unless OUTPUT_DIRECTORY names another (tests keep their fakes apart).
function(dynfile_add_driver target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LIBRARY;OUTPUT_DIRECTORY" "SOURCES;LIBRARIES")
  if(NOT ARG_LIBRARY OR NOT ARG_SOURCES)
    message(FATAL_ERROR "dynfile_add_driver(${target}): LIBRARY and SOURCES are required")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${DYNFILE_DRIVER_DIR})
  endif()
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_LIBRARY}
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll")
    # The record leaves the DLL under ordinal 1 and no name, as data; a library whose sources
    # define no record exports nothing under ordinal 1.
    set(defines_record FALSE)
    foreach(source ${ARG_SOURCES})
      file(STRINGS ${source} found REGEX "^DYNFILE_EXPORT_DRIVER_RECORD\\(")
      if(found)
        set(defines_record TRUE)
      endif()
    endforeach()
    if(defines_record)
      set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
      file(WRITE ${def} "EXPORTS\n  DynfileDriverRecordOrdinal1 @1 NONAME DATA\n")
      target_sources(${target} PRIVATE ${def})
    endif()
  else()
    # Every symbol a driver uses comes from the run-time library, the kit or its own libraries.
    # (Not in the fuzz build: there the coverage hooks come from the fuzz program.)
    if(NOT DYNFILE_FUZZ)
      target_link_options(${target} PRIVATE LINKER:--no-undefined)
    endif()
  endif()
  target_link_libraries(${target} PRIVATE dynfile_driver_kit vhost ${ARG_LIBRARIES})
  add_dependencies(dynfile_drivers ${target})
endfunction()
