# Keeps the seam between the components and the system honest: the component libraries reach
# a system service only through the interfaces in src/platform/, so they neither link a service's
# client library nor include its headers (or our implementation of it).

# Every library `target` pulls in through its link interface, transitively.
function(_quorell_link_closure target out)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(deps "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND deps ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND deps ${interface})
    endif()
    foreach(dep ${deps})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      list(APPEND pending ${dep})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when one of LIBRARIES links one of SERVICES; adds a build step that
# fails when a component source includes a system service's headers or a service folder of
# src/platform/ (the entry points in src/app, which build the real services, excepted).
function(quorell_check_platform_seam)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;SERVICES" ${ARGN})
  foreach(library ${ARG_LIBRARIES})
    _quorell_link_closure(${library} closure)
    foreach(service ${ARG_SERVICES})
      if(service IN_LIST closure)
        message(FATAL_ERROR "${library} links ${service}: components reach the system only "
                            "through the interfaces in src/platform/")
      endif()
    endforeach()
  endforeach()

  file(GLOB_RECURSE component_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/link/* ${PROJECT_SOURCE_DIR}/src/security/*
    ${PROJECT_SOURCE_DIR}/src/receiver/*
    ${PROJECT_SOURCE_DIR}/src/transport/* ${PROJECT_SOURCE_DIR}/src/audio/*
    ${PROJECT_SOURCE_DIR}/src/devices/* ${PROJECT_SOURCE_DIR}/src/control/*
    ${PROJECT_SOURCE_DIR}/src/agent/* ${PROJECT_SOURCE_DIR}/src/model/* ${PROJECT_SOURCE_DIR}/src/app/*
    ${PROJECT_SOURCE_DIR}/src/platform/base/* ${PROJECT_SOURCE_DIR}/src/platform/doubles/*
    ${PROJECT_SOURCE_DIR}/device/*.cpp ${PROJECT_SOURCE_DIR}/device/*.hpp)
  file(GLOB interface_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/*.hpp
    ${PROJECT_SOURCE_DIR}/src/platform/*.cpp)
  list(APPEND component_sources ${interface_sources})
  set(stamp ${CMAKE_BINARY_DIR}/platform_seam.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_platform_includes.cmake
    DEPENDS ${component_sources} ${PROJECT_SOURCE_DIR}/cmake/check_platform_includes.cmake
    COMMENT "Checking that components include no system service headers")
  add_custom_target(platform_seam ALL DEPENDS ${stamp})
endfunction()
