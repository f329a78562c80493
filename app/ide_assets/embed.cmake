# cmake -DOUT=<file.S> -DPACKAGES=<node_modules folder> "-DFILES=<path>|<integrity>;..." -P embed.cmake
# Checks each of the IDE's files against the integrity hash the page names for it (sha384,
# base64) and writes an assembler file that builds them into the binary with .incbin: the bytes
# one after another from the symbol absensi_ide_data, their lengths in absensi_ide_sizes (8 bytes
# each), in the order of FILES. A path is the registry's "name@version/file"; the file is read
# from PACKAGES/name/file. A file that is missing or differs from its hash fails the build.

# The standard base64 form of the bytes a hex text spells, for a multiple of 3 bytes (every
# sha384 is 48), so without padding.
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" n)
  set(text "")
  set(i 0)
  while(i LESS n)
    string(SUBSTRING "${hex}" ${i} 6 group)
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 char)
      string(APPEND text "${char}")
    endforeach()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(data "")
set(sizes "")
set(index 0)
foreach(entry ${FILES})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 want)
  if(NOT path MATCHES "^((@[^/@]+/)?[^/@]+)@[^/]+/(.+)$")
    message(FATAL_ERROR "IDE file ${path}: not of the form name@version/file")
  endif()
  set(file "${PACKAGES}/${CMAKE_MATCH_1}/${CMAKE_MATCH_3}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "IDE file ${path}: ${file} is missing; scripts/install-deps.sh installs the npm packages of app/ide_assets/package-lock.json")
  endif()
  if(file MATCHES "[\"\\\n]")
    message(FATAL_ERROR "IDE file ${path}: the path ${file} cannot be named in an assembler file")
  endif()
  file(SHA384 "${file}" hex)
  hex_to_base64("${hex}" base64)
  if(NOT "sha384-${base64}" STREQUAL want)
    message(FATAL_ERROR "IDE file ${path}: ${file} has the hash sha384-${base64}, the page names ${want}; "
                        "reinstall the npm packages of app/ide_assets/package-lock.json (scripts/install-deps.sh), or correct the table in app/ide_assets/ide_assets.cmake")
  endif()
  string(APPEND data "/* ${path} ${want} */\n.Lide_start_${index}:\n  .incbin \"${file}\"\n.Lide_end_${index}:\n")
  string(APPEND sizes "  .8byte .Lide_end_${index} - .Lide_start_${index}\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUT}"
  "/* Generated at build time by app/ide_assets/embed.cmake; do not edit. */\n"
  "  .section .rodata.absensi_ide,\"a\"\n"
  "  .balign 16\n"
  "  .globl absensi_ide_data\n"
  "absensi_ide_data:\n"
  "${data}"
  "  .balign 8\n"
  "  .globl absensi_ide_sizes\n"
  "absensi_ide_sizes:\n"
  "${sizes}"
  "  .section .note.GNU-stack,\"\",%progbits\n")
