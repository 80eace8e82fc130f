# quorell_wayland_protocols(target dir): a static library of the client code wayland-scanner
# generates from every dir/*.xml; its headers are included as "<name>-client-protocol.h".
function(quorell_wayland_protocols target dir)
  file(GLOB descriptions CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.xml)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
  file(MAKE_DIRECTORY ${out})
  set(sources "")
  foreach(xml ${descriptions})
    get_filename_component(name ${xml} NAME_WE)
    add_custom_command(
      OUTPUT ${out}/${name}-client-protocol.h ${out}/${name}-protocol.c
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${out}/${name}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${out}/${name}-protocol.c
      DEPENDS ${xml}
      VERBATIM)
    list(APPEND sources ${out}/${name}-protocol.c ${out}/${name}-client-protocol.h)
  endforeach()
  add_library(${target} STATIC ${sources})
  # Generated C: not part of the unity batches, and not held to our warnings.
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF LINKER_LANGUAGE C)
  target_compile_options(${target} PRIVATE -w)
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND)
endfunction()
