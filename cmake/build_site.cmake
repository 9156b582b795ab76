# Makes the shipped site from its readable source:
#   cmake -DSOURCE=<site> -DOUT=<build>/site -DESBUILD=<esbuild> -P cmake/build_site.cmake
#
# Each page's module scripts are bundled and minified by esbuild, the code its modules share in
# hashed chunks. A module that a page's code loads with import() keeps its own name and stays a
# file of its own, fetched only when asked for. The page's modulepreload lines name source modules
# ("the login form's modules, then the game's"); they are rewritten to the built files that hold
# those modules, after the files every module script of the page imports before it runs, so that
# a slow link fetches them all at once rather than one import level at a time. A module no bundle
# takes in (the worker a page starts by its path) is minified on its own; style sheets are
# minified; every other asset is copied. Each text file then gets its gzip form (gzip -9n: no
# name or time stamp inside) where that is smaller.
#
# The result is made beside OUT and put in its place at the end, so that a failed build leaves
# the last good site and no chunk of an older build lingers in it.
cmake_minimum_required(VERSION 3.20)
foreach(var SOURCE OUT ESBUILD)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_site.cmake needs -D${var}=...")
  endif()
endforeach()

set(stage "${OUT}.part")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/assets")

# The site's source used to hold gzip forms made beside it; they are never served from there now.
file(GLOB_RECURSE stale "${SOURCE}/*.gz" "${SOURCE}/*.gz.part")
if(stale)
  file(REMOVE ${stale})
endif()

# Runs esbuild in the assets folder, so that the metafile names source modules as "game.js".
function(run_esbuild)
  execute_process(COMMAND "${ESBUILD}" ${ARGN} --log-level=warning
                  WORKING_DIRECTORY "${SOURCE}/assets" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "esbuild ${ARGN} failed")
  endif()
endfunction()

# The members of a JSON object, as a list.
function(json_members out json)
  string(JSON n LENGTH "${json}" ${ARGN})
  set(members)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      string(JSON m MEMBER "${json}" ${ARGN} ${i})
      list(APPEND members "${m}")
    endforeach()
  endif()
  set(${out} "${members}" PARENT_SCOPE)
endfunction()

# The paths of a JSON array of imports whose kind is `kind`.
function(json_imports out json kind)
  string(JSON n LENGTH "${json}" ${ARGN})
  set(paths)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      string(JSON k GET "${json}" ${ARGN} ${i} kind)
      if(k STREQUAL kind)
        string(JSON p GET "${json}" ${ARGN} ${i} path)
        get_filename_component(p "${p}" NAME)
        list(APPEND paths "${p}")
      endif()
    endforeach()
  endif()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

# Every built file of the site, mapped to its content's source, so that two pages' builds that
# would write one name with different bytes stop the build instead of breaking a page.
set(bundled_inputs)

file(GLOB pages RELATIVE "${SOURCE}" "${SOURCE}/*.html")
foreach(page ${pages})
  file(READ "${SOURCE}/${page}" html)
  string(REGEX MATCHALL "<script type=\"module\" src=\"/assets/[^\"]+\"></script>" tags "${html}")
  set(scripts)
  foreach(tag ${tags})
    string(REGEX REPLACE ".*src=\"/assets/([^\"]+)\".*" "\\1" name "${tag}")
    list(APPEND scripts "${name}")
  endforeach()
  string(REGEX MATCHALL "<link rel=\"modulepreload\" href=\"/assets/[^\"]+\">" tags "${html}")
  set(preloads)
  foreach(tag ${tags})
    string(REGEX REPLACE ".*href=\"/assets/([^\"]+)\".*" "\\1" name "${tag}")
    list(APPEND preloads "${name}")
  endforeach()
  if(NOT scripts)
    file(COPY_FILE "${SOURCE}/${page}" "${stage}/${page}")
    continue()
  endif()

  # First the modules the page's code loads with import(): each keeps its name.
  get_filename_component(pageName "${page}" NAME_WE)
  set(scan "${stage}/scan-${pageName}")
  run_esbuild(${scripts} --bundle --format=esm --outdir=${scan} --metafile=${scan}.json)
  file(READ "${scan}.json" meta)
  file(REMOVE_RECURSE "${scan}" "${scan}.json")
  set(entries ${scripts})
  json_members(inputs "${meta}" inputs)
  foreach(input ${inputs})
    json_imports(later "${meta}" dynamic-import inputs ${input} imports)
    list(APPEND entries ${later})
  endforeach()
  list(REMOVE_DUPLICATES entries)

  set(built "${stage}/page-${pageName}")
  run_esbuild(${entries} --bundle --splitting --format=esm --minify --charset=utf8
              --entry-names=[name] --chunk-names=chunk-[hash]
              --outdir=${built} --metafile=${built}.json)
  file(READ "${built}.json" meta)
  file(REMOVE "${built}.json")

  # What each built file imports before it runs, and which built file holds each source module.
  json_members(outputs "${meta}" outputs)
  set(files)
  foreach(output ${outputs})
    get_filename_component(file "${output}" NAME)
    list(APPEND files "${file}")
    string(MAKE_C_IDENTIFIER "${file}" id)
    json_imports(imports_${id} "${meta}" import-statement outputs ${output} imports)
    json_members(held "${meta}" outputs ${output} inputs)
    foreach(input ${held})
      string(MAKE_C_IDENTIFIER "${input}" in)
      set(holder_${pageName}_${in} "${file}")
      list(APPEND bundled_inputs "${input}")
    endforeach()
  endforeach()

  # The files to preload, in order: what the module scripts import, then the files holding each
  # module the source preloads with what those import.
  set(order)
  macro(add_closure seed)
    set(queue "${seed}")
    while(queue)
      list(POP_FRONT queue next)
      if(NOT next IN_LIST order)
        list(APPEND order "${next}")
        string(MAKE_C_IDENTIFIER "${next}" id)
        list(APPEND queue ${imports_${id}})
      endif()
    endwhile()
  endmacro()
  foreach(script ${scripts})
    add_closure("${script}")
  endforeach()
  foreach(module ${preloads})
    string(MAKE_C_IDENTIFIER "${module}" in)
    if(NOT DEFINED holder_${pageName}_${in})
      message(FATAL_ERROR "${page} preloads ${module}, which none of its modules loads")
    endif()
    add_closure("${holder_${pageName}_${in}}")
  endforeach()
  list(REMOVE_ITEM order ${scripts})

  set(lines "")
  foreach(file ${order})
    string(APPEND lines "\n@INDENT@<link rel=\"modulepreload\" href=\"/assets/${file}\">")
  endforeach()
  # The new lines go where the first preload line was, or after the last module script.
  string(FIND "${html}" "<link rel=\"modulepreload\"" at)
  if(at EQUAL -1)
    string(FIND "${html}" "<script type=\"module\"" at REVERSE)
    string(SUBSTRING "${html}" ${at} -1 rest)
    string(FIND "${rest}" "\n" end)
    math(EXPR cut "${at} + ${end}")
  else()
    string(SUBSTRING "${html}" 0 ${at} head)
    string(FIND "${head}" "\n" cut REVERSE)
  endif()
  string(SUBSTRING "${html}" 0 ${at} head)
  string(FIND "${head}" "\n" lineStart REVERSE)
  math(EXPR indentStart "${lineStart} + 1")
  math(EXPR indentLength "${at} - ${indentStart}")
  string(SUBSTRING "${html}" ${indentStart} ${indentLength} indent)
  string(REPLACE "@INDENT@" "${indent}" lines "${lines}")
  string(SUBSTRING "${html}" 0 ${cut} head)
  string(SUBSTRING "${html}" ${cut} -1 tail)
  string(REGEX REPLACE "\n[ \t]*<link rel=\"modulepreload\"[^\n]*" "" tail "${tail}")
  file(WRITE "${stage}/${page}" "${head}${lines}${tail}")

  # Two pages share a name only with the same bytes.
  foreach(file ${files})
    set(target "${stage}/assets/${file}")
    if(EXISTS "${target}")
      file(SHA256 "${target}" was)
      file(SHA256 "${built}/${file}" now)
      if(NOT was STREQUAL now)
        message(FATAL_ERROR "two pages build assets/${file} with different contents")
      endif()
    else()
      file(COPY_FILE "${built}/${file}" "${target}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${built}")
endforeach()

file(GLOB assets RELATIVE "${SOURCE}/assets" "${SOURCE}/assets/*")
foreach(asset ${assets})
  if(IS_DIRECTORY "${SOURCE}/assets/${asset}" OR asset MATCHES "\\.gz(\\.part)?$")
    continue()
  endif()
  if(asset MATCHES "\\.js$")
    if(NOT asset IN_LIST bundled_inputs)
      run_esbuild(${asset} --minify --charset=utf8 --outfile=${stage}/assets/${asset})
    endif()
  elseif(asset MATCHES "\\.css$")
    run_esbuild(${asset} --minify --charset=utf8 --outfile=${stage}/assets/${asset})
  else()
    file(COPY_FILE "${SOURCE}/assets/${asset}" "${stage}/assets/${asset}")
  endif()
endforeach()

file(GLOB_RECURSE texts "${stage}/*.html" "${stage}/*.js" "${stage}/*.mjs" "${stage}/*.css"
     "${stage}/*.svg" "${stage}/*.json" "${stage}/*.txt" "${stage}/*.map")
foreach(text ${texts})
  execute_process(COMMAND gzip -9nc "${text}" OUTPUT_FILE "${text}.gz" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${text} failed")
  endif()
  file(SIZE "${text}" plain)
  file(SIZE "${text}.gz" packed)
  # A form no smaller than the file would only cost the server a look-up and the reader a step.
  if(NOT packed LESS plain)
    file(REMOVE "${text}.gz")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(RENAME "${stage}" "${OUT}")
