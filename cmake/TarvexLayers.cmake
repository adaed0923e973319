# The layers, lowest first: each folder of src/ is a static library that
# sees the headers of its own folder and of the folders before it in this
# list, and links to the one just before it. The libraries, the layer
# probes and the test programs are all made from this list.
set(TARVEX_LAYERS pal common http config database security request)
# The front ends share the top place; none sees another.
set(TARVEX_FRONT_ENDS taxfetch seqfetch)
# Beside the chain: libraries that neither program links, each above the
# layer named for it. server_side holds the code that only the server's
# other programs reach (its searches and its monitor service): taxonomy
# choices and their index, random sequences, the statistics file, pinning
# mapped files through helper processes. The iterator and the mapped files
# reach it through interfaces of their own folders (database/search_walk.h,
# common/mmapfile.h), which the programs leave empty.
set(TARVEX_SIDE_LAYERS server_side)
set(TARVEX_SIDE_LAYER_ABOVE_server_side database)

# The includes of the sources under root/<folder> (for each of folders)
# whose path is absolute or climbs with "..": the compiler looks a quoted
# include up beside the source first, by the source's real path, so such a
# path reaches any folder whatever the include path allows. out receives
# one "file: include" entry per fault.
function(tarvex_include_path_faults root folders out)
  set(faults "")
  foreach(folder IN LISTS folders)
    file(GLOB files ${root}/${folder}/*)
    foreach(file IN LISTS files)
      if(IS_DIRECTORY ${file})
        continue()
      endif()
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
          set(path "${CMAKE_MATCH_1}")
          if(path MATCHES "^/" OR path MATCHES "(^|/)\\.\\.(/|$)")
            file(RELATIVE_PATH name ${root} ${file})
            list(APPEND faults "${name}: ${path}")
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
