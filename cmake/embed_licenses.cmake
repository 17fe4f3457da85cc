# Writes a C++ source holding the "3rd Party Licenses" text: an introduction,
# a bulleted list of the libraries the program links and the fonts it draws
# with, then one section per entry with the entry's licence notice, read from
# the Debian package's copyright file on the build machine.
#
# The libraries are derived from what the program links (LINKED, written by
# pyr_write_link_closure): each linked file is traced to the Debian package
# that installed it, and each package gets its section, so a library added
# to the link line gets its notice without an edit here. The table below
# only gives known packages their name and what they do for us; any other
# package is named after itself, with the package's own summary.
#
# A copyright file that is not there does not stop the build: its section
# says so. The copyright files read are written to DEPFILE, so the text is
# rebuilt when one of them changes.
#   cmake -DOUTPUT=<file.cpp> -DLINKED=<list> [-DDEPFILE=<file.d>] [-DDOC_ROOT=/usr/share/doc]
#         -P embed_licenses.cmake
if(NOT DOC_ROOT)
  set(DOC_ROOT /usr/share/doc)
endif()

# name | one-line description | Debian package (a regular expression)
set(known_packages
  "libcurl|transfers over HTTP and HTTPS (feeds, update checks, net mounts)|^libcurl[0-9]"
  "FreeType|renders the interface's fonts|^libfreetype[0-9]"
  "SDL2|the window, input and the splash screen|^libsdl2-2"
  "OpenEXR|reads and writes EXR images|^libopenexr-[0-9]"
  "Imath|vector and half-float types for OpenEXR|^libimath-[0-9]"
  "c-blosc|compresses VDB volumes|^libblosc[0-9]"
  "zlib|deflate compression for images, volumes and archives|^zlib1g$"
  "xxHash|fast hashing of caches and shader programs|^libxxhash[0-9]"
  "libepoxy|loads the OpenGL functions|^libepoxy[0-9]"
  "fmt|formats text|^libfmt[0-9]"
  "PortMidi|MIDI input|^libportmidi[0-9]"
  "stb|decodes images and writes PNG files|^libstb[0-9]"
  "Open Asset Import Library|reads and writes FBX scenes|^libassimp[0-9]"
  "nlohmann-json|reads JSON (the home screen's web feeds)|^nlohmann-json")
# The compiler's own runtime is not a third-party library of ours.
set(toolchain_packages "^(libc6|libc6-dev|libgcc-s[0-9]+|libgcc-[0-9]+-dev|libstdc\\+\\+[0-9]+|libstdc\\+\\+-[0-9]+-dev)$")

# Not linked, drawn with: name | description | package directory patterns.
set(resources
  "Roboto|the interface's typeface|fonts-roboto-unhinted fonts-roboto*"
  "DejaVu Sans Mono|the monospaced typeface|fonts-dejavu-core")

set(rule "//-----------------------------------------------------------------------------")
set(intro "Pyrelith uses the following libraries in some form:\n\n")
set(sections "")
set(read_files "")

# The packages that installed the linked files, asked of the package
# database in one query (each query reads the whole database). A file is
# looked up by its real location first, then by the name it was linked by;
# each also under its other name on a merged /usr, where the database may
# keep /lib for /usr/lib.
find_program(dpkg_query dpkg-query)
function(alternatives_of path out)
  get_filename_component(real "${path}" REALPATH)
  set(names "")
  foreach(p ${real} ${path})
    list(APPEND names "${p}")
    if(p MATCHES "^/usr(/.*)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    else()
      list(APPEND names "/usr${p}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(summary_of package out)
  set(${out} "" PARENT_SCOPE)
  if(dpkg_query)
    execute_process(COMMAND ${dpkg_query} -W "-f=\${binary:Summary}" "${package}" OUTPUT_VARIABLE text ERROR_QUIET)
    string(STRIP "${text}" text)
    set(${out} "${text}" PARENT_SCOPE)
  endif()
endfunction()

# Appends the bullet and the section of one entry; `directories` are the
# package directories under DOC_ROOT to look in, first found wins.
macro(add_entry name description directories)
  string(APPEND intro " - ${name}: ${description}\n")
  set(found FALSE)
  foreach(pattern ${directories})
    file(GLOB candidates "${DOC_ROOT}/${pattern}/copyright")
    list(SORT candidates)
    foreach(candidate ${candidates})
      if(NOT found AND EXISTS "${candidate}")
        file(READ "${candidate}" text)
        list(APPEND read_files "${candidate}")
        set(found TRUE)
      endif()
    endforeach()
  endforeach()
  if(NOT found)
    string(REPLACE ";" ", " shown "${directories}")
    set(text "The licence notice of ${name} was not found when this program was built (looked for ${DOC_ROOT}/${shown}/copyright).\n")
  endif()
endmacro()

# The linked files, traced to their packages in the order first linked.
set(packages "")
set(unowned "")
if(LINKED)
  file(STRINGS "${LINKED}" linked_files)
endif()
set(queried "")
foreach(path ${linked_files})
  alternatives_of("${path}" names)
  list(APPEND queried ${names})
endforeach()
set(owners "")
if(dpkg_query AND queried)
  list(REMOVE_DUPLICATES queried)
  # Names it does not know only add lines to its error output.
  execute_process(COMMAND ${dpkg_query} -S ${queried} OUTPUT_VARIABLE owners ERROR_QUIET)
  string(REPLACE "\n" ";" owners "${owners}")
endif()
foreach(path ${linked_files})
  alternatives_of("${path}" names)
  set(package "")
  foreach(name ${names})
    foreach(line ${owners})
      # "package[:arch][, package2[:arch]]: path"
      if(package STREQUAL "" AND line MATCHES "^([^:, ]+)[^/]*: (/.*)$" AND CMAKE_MATCH_2 STREQUAL name)
        set(package "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  if(package STREQUAL "")
    list(APPEND unowned "${path}")
  elseif(NOT package MATCHES "${toolchain_packages}")
    list(APPEND packages "${package}")
  endif()
endforeach()
list(REMOVE_DUPLICATES packages)

# Known packages first, in the table's order, then the others by name.
foreach(entry ${known_packages})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 description)
  list(GET fields 2 regex)
  set(matched "")
  foreach(package ${packages})
    if(package MATCHES "${regex}")
      list(APPEND matched "${package}")
    endif()
  endforeach()
  if(matched)
    list(REMOVE_ITEM packages ${matched})
    add_entry("${name}" "${description}" "${matched}")
    list(JOIN matched ", " shown)
    string(APPEND sections "\n${rule}\n// ${name} (${shown})\n\n${text}")
  endif()
endforeach()
list(SORT packages)
foreach(package ${packages})
  summary_of("${package}" description)
  add_entry("${package}" "${description}" "${package}")
  string(APPEND sections "\n${rule}\n// ${package} (${package})\n\n${text}")
endforeach()
# Without a package database a file can only be named.
foreach(path ${unowned})
  get_filename_component(name "${path}" NAME)
  string(APPEND intro " - ${name}\n")
  string(APPEND sections "\n${rule}\n// ${name}\n\nThe package that installed ${path} was not known when this program was built.\n")
endforeach()

string(APPEND intro "\nPyrelith also uses the following resources:\n\n")
foreach(entry ${resources})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 description)
  list(GET fields 2 patterns)
  string(REPLACE " " ";" patterns "${patterns}")
  add_entry("${name}" "${description}" "${patterns}")
  string(APPEND sections "\n${rule}\n// ${name}\n\n${text}")
endforeach()

set(all "${intro}${sections}")
# A raw string cannot hold its own delimiter; no notice does, but make sure.
string(REPLACE ")pyr_notices\"" ") pyr_notices\"" all "${all}")
set(content "// Generated by embed_licenses.cmake; do not edit.\n#include <string_view>\n\nnamespace pyrelith {\nextern const std::string_view third_party_notices;\nconst std::string_view third_party_notices = R\"pyr_notices(${all})pyr_notices\";\n}\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT "${previous}" STREQUAL "${content}")
  file(WRITE "${OUTPUT}" "${content}")
endif()
if(DEPFILE)
  set(deps "")
  foreach(f ${read_files})
    string(REPLACE " " "\\ " f "${f}")
    string(APPEND deps " ${f}")
  endforeach()
  file(WRITE "${DEPFILE}" "${OUTPUT}:${deps}\n")
endif()
