# graphql_codegen_target(TARGET OUT_DIR SOURCES_HEADER H SOURCES_CALL EXPR SCHEMAS name=path...)
# Runs graphql_codegen when a schema file or the generator changes and adds the written source to
# TARGET; OUT_DIR becomes a public include folder of TARGET, so the written headers are included
# by the same paths as hand-written ones ("graph/generated/generated.h").
function(graphql_codegen_target target out_dir)
  cmake_parse_arguments(G "" "SOURCES_HEADER;SOURCES_CALL" "SCHEMAS" ${ARGN})
  set(args --out ${out_dir} --sources-header ${G_SOURCES_HEADER} --sources-call ${G_SOURCES_CALL})
  set(depends)
  foreach(entry ${G_SCHEMAS})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 1 path)
    list(APPEND args --source ${entry})
    list(APPEND depends ${path})
  endforeach()
  set(outputs ${out_dir}/graph/model/models_gen.h ${out_dir}/graph/generated/generated.h
              ${out_dir}/graph/generated/generated.cpp)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND graphql_codegen ${args}
    # The generator leaves unchanged files alone; touch them so the rule is not rerun each build.
    COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${outputs}
    DEPENDS graphql_codegen ${depends}
    COMMENT "Generating the GraphQL bindings from the schema files"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_dir}/graph/generated/generated.cpp)
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
