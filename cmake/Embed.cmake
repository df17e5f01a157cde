# kestro_embed_files(target file...) builds a static library that holds each file's bytes as
#   extern const unsigned char embedded_<name>[]; extern const size_t embedded_<name>_size;
# where <name> is the file name with every character outside [A-Za-z0-9] turned into '_'.
# The data is followed by one zero byte (not counted in the size), so text files can be
# used as C strings.
set(EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)

function(kestro_embed_files target)
  set(sources)
  foreach(file ${ARGN})
    get_filename_component(base ${file} NAME)
    string(MAKE_C_IDENTIFIER ${base} ident)
    set(out ${CMAKE_BINARY_DIR}/embedded/${ident}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DNAME=${ident} -P ${EMBED_SCRIPT}
      DEPENDS ${file} ${EMBED_SCRIPT}
      COMMENT "Embedding ${base}" VERBATIM)
    list(APPEND sources ${out})
  endforeach()
  add_library(${target} STATIC ${sources})
endfunction()
