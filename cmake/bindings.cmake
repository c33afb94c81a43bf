# nx_add_bindings(<target> DESCRIPTIONS <json>... [LIBS ...])
# The typed bindings (interface class, proxy, skeleton) of service interfaces:
# one header per description, written into the build tree by the binding
# generator, under the path of the interface's namespace. <target> is an
# interface library that users link; it brings the generated headers, the
# binding templates, libcomrt and LIBS, which provide what the descriptions'
# "includes" name.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(NX_BINDINGS_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/../com/binding_templates/interfaces/generate.py)
cmake_path(NORMAL_PATH NX_BINDINGS_GENERATOR)

function(nx_add_bindings target)
  cmake_parse_arguments(ARG "" "" "DESCRIPTIONS;LIBS" ${ARGN})
  set(generated_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/${target})
  set(headers)
  foreach(description ${ARG_DESCRIPTIONS})
    cmake_path(ABSOLUTE_PATH description BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    # The header's path comes from the description, so a changed description
    # configures again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${description})
    file(READ ${description} description_text)
    string(JSON namespace GET "${description_text}" namespace)
    string(JSON name GET "${description_text}" name)
    string(REPLACE "::" "/" path "${namespace}")
    set(header ${generated_dir}/${path}/${name}.h)
    add_custom_command(
      OUTPUT ${header}
      COMMAND Python3::Interpreter ${NX_BINDINGS_GENERATOR} ${description} ${generated_dir}
      COMMAND ${CMAKE_COMMAND} -E touch ${header}
      DEPENDS ${description} ${NX_BINDINGS_GENERATOR}
      COMMENT "Generating ${namespace}::${name}"
      VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  add_custom_target(${target}_generate DEPENDS ${headers})

  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${generated_dir})
  target_link_libraries(${target} INTERFACE binding_templates comrt ${ARG_LIBS})
  add_dependencies(${target} ${target}_generate)
endfunction()
