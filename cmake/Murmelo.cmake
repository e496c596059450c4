# Shared helpers for the project's targets.

# murmelo_library(<target> <folder>): a static library of every .cpp under the folder.
function(murmelo_library target folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
  endif()
endfunction()

# murmelo_link(<target> <libs...>): link, PUBLIC or INTERFACE to match the target.
function(murmelo_link target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE ${ARGN})
  else()
    target_link_libraries(${target} PUBLIC ${ARGN})
  endif()
endfunction()

# murmelo_platform(<facility> [libs...]): Platform/<facility> as platform_<facility lowercase>.
function(murmelo_platform facility)
  string(TOLOWER ${facility} lower)
  murmelo_library(platform_${lower} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY MURMELO_PLATFORM_TARGETS platform_${lower})
  if(ARGN)
    murmelo_link(platform_${lower} ${ARGN})
  endif()
endfunction()
