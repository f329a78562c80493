# graphql_codegen_target(TARGET OUT_DIR SCHEMAS file... [RECORDS Type=C++Type...] [RECORD_HEADERS h...]
#                        [NAMESPACE ns] [HEADER rel] [OVERLAY dir])
# Runs graphql_codegen when a schema file or the generator changes and adds the written source to
# TARGET. SCHEMAS are paths from the source root in load order, and name the files in messages;
# their texts are built into the source. RECORDS binds each object type a root field answers to
# the C++ record its fields are read from, declared in RECORD_HEADERS. OUT_DIR becomes a public
# include folder of TARGET, so the written header is included by the same path as hand-written
# ones (HEADER, by default "graph/generated/generated.h", in namespace NAMESPACE, by default
# graph::generated). A schema file found below OVERLAY is read from there instead (a changed copy).
function(graphql_codegen_target target out_dir)
  cmake_parse_arguments(G "" "NAMESPACE;HEADER;OVERLAY" "SCHEMAS;RECORDS;RECORD_HEADERS" ${ARGN})
  if(NOT G_HEADER)
    set(G_HEADER graph/generated/generated.h)
  endif()
  string(REGEX REPLACE "\\.h$" ".cpp" source ${G_HEADER})
  set(args --out ${out_dir} --exec-header ${G_HEADER} --exec-source ${source})
  if(G_NAMESPACE)
    list(APPEND args --exec-namespace ${G_NAMESPACE})
  endif()
  set(depends)
  foreach(name ${G_SCHEMAS})
    set(path ${CMAKE_SOURCE_DIR}/${name})
    if(G_OVERLAY AND EXISTS ${G_OVERLAY}/${name})
      set(path ${G_OVERLAY}/${name})
    endif()
    list(APPEND args --source ${name}=${path})
    list(APPEND depends ${path})
  endforeach()
  foreach(record ${G_RECORDS})
    list(APPEND args --record ${record})
  endforeach()
  foreach(header ${G_RECORD_HEADERS})
    list(APPEND args --record-header ${header})
  endforeach()
  set(outputs ${out_dir}/${G_HEADER} ${out_dir}/${source})
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND graphql_codegen ${args}
    # The generator leaves unchanged files alone; touch them so the rule is not rerun each build.
    COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${outputs}
    DEPENDS graphql_codegen ${depends}
    COMMENT "Generating the GraphQL bindings of ${target} from the schema files"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_dir}/${source})
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC platform_graphql PRIVATE platform_graphql_codegen_runtime)
endfunction()
