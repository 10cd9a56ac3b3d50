# Shared pieces of the native libraries' builds: exact exports and test variants.

# Writes a linker version script exporting exactly the given symbols.
function(marlune_native_version_script out)
  set(_body "{\n  global:\n")
  foreach(sym ${ARGN})
    string(APPEND _body "    ${sym};\n")
  endforeach()
  string(APPEND _body "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${_body}" @ONLY)
endfunction()

# Links `target` (a shared library named lib<output_name>.so in `outdir`) so that
# it exports exactly `symbols`, with the script written under `gen_dir`.
#   marlune_native_exports(target output_name outdir gen_dir SYMBOLS ... [LINK_OPTIONS ...])
function(marlune_native_exports target output_name outdir gen_dir)
  cmake_parse_arguments(E "" "" "SYMBOLS;LINK_OPTIONS" ${ARGN})
  set(_map ${gen_dir}/${target}.map)
  marlune_native_version_script(${_map} ${E_SYMBOLS})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${_map}" "LINKER:--no-undefined"
                      ${E_LINK_OPTIONS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name}
                        LIBRARY_OUTPUT_DIRECTORY ${outdir} LINK_DEPENDS ${_map})
endfunction()

# The exports source of one library's builds, compiled once for each set of
# defines (the builds that differ only in the symbols they leave out share
# it), against the library's objects. Sets <out_var> to the object library.
#   marlune_native_exports_object(<objects_target> <source> <out_var> DEFINES <define>...)
function(marlune_native_exports_object objects source out_var)
  cmake_parse_arguments(X "" "" "DEFINES" ${ARGN})
  string(JOIN "_" _key ${X_DEFINES})
  string(TOLOWER "${objects}_exports_${_key}" _name)
  if(NOT TARGET ${_name})
    add_library(${_name} OBJECT ${source})
    target_compile_definitions(${_name} PRIVATE ${X_DEFINES})
    target_compile_options(${_name} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
    target_link_libraries(${_name} PRIVATE ${objects})
    set_target_properties(${_name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    marlune_warnings(${_name})
  endif()
  set(${out_var} ${_name} PARENT_SCOPE)
endfunction()

# The test builds of one library, each with chosen symbols left out, and a
# generated header naming their paths.
#   marlune_native_variants(<lib> <make_fn> <gen_dir>
#     ENTRIES name=sym1,sym2 ...     symbols each build leaves out (none after "=")
#     [FLAGS name=FLAG1,FLAG2 ...]   extra options to make_fn for one build
#     [EVERY FLAG ...])              options to make_fn for every build
# `make_fn(target outdir [flags...] OMIT symbols...)` makes one build of
# lib<lib>.so. Defines MARLUNE_<LIB>_VARIANT_<NAME> in
# <gen_dir>/variants/marlune_<lib>_variants.h, the interface target
# marlune_<lib>_variants and the target marlune_<lib>_all_variants.
function(marlune_native_variants lib make_fn gen_dir)
  cmake_parse_arguments(A "" "" "ENTRIES;FLAGS;EVERY" ${ARGN})
  string(TOUPPER ${lib} _LIB)
  # Relative to the build folder, resolved where a test runs (test_paths.h).
  set(_header "/* Paths of the libmarlune_${lib}.so test builds. */\n#pragma once\n")
  string(APPEND _header "#include \"test_paths.h\"\n")
  set(_names "")
  foreach(_entry ${A_ENTRIES})
    string(REPLACE "=" ";" _parts "${_entry}")
    list(GET _parts 0 _name)
    list(LENGTH _parts _n)
    set(_omit "")
    if(_n GREATER 1)
      list(GET _parts 1 _omit)
      string(REPLACE "," ";" _omit "${_omit}")
    endif()
    set(_flags ${A_EVERY})
    foreach(_f ${A_FLAGS})
      string(REPLACE "=" ";" _fparts "${_f}")
      list(GET _fparts 0 _fname)
      if(_fname STREQUAL _name)
        list(GET _fparts 1 _fvalue)
        string(REPLACE "," ";" _fvalue "${_fvalue}")
        list(APPEND _flags ${_fvalue})
      endif()
    endforeach()
    set(_dir ${CMAKE_BINARY_DIR}/native/${lib}/variants/${_name})
    cmake_language(CALL ${make_fn} marlune_${lib}_${_name} ${_dir} ${_flags} OMIT ${_omit})
    string(TOUPPER ${_name} _upper)
    file(RELATIVE_PATH _relative ${CMAKE_BINARY_DIR} ${_dir}/libmarlune_${lib}.so)
    string(APPEND _header "#define MARLUNE_${_LIB}_VARIANT_${_upper} "
           "::marlune::testing::builtFile(\"${_relative}\")\n")
    list(APPEND _names ${_name})
  endforeach()
  set(MARLUNE_${_LIB}_VARIANT_NAMES ${_names} CACHE INTERNAL "")
  string(APPEND _header "#define MARLUNE_${_LIB}_LIBRARY "
         "::marlune::testing::builtFile(\"client/libmarlune_${lib}.so\")\n")
  file(CONFIGURE OUTPUT ${gen_dir}/variants/marlune_${lib}_variants.h CONTENT "${_header}" @ONLY)
  add_library(marlune_${lib}_variants INTERFACE)
  target_include_directories(marlune_${lib}_variants INTERFACE ${gen_dir}/variants
                             ${PROJECT_SOURCE_DIR}/tests/support/paths)
  add_custom_target(marlune_${lib}_all_variants)
  foreach(_name ${_names})
    add_dependencies(marlune_${lib}_all_variants marlune_${lib}_${_name})
  endforeach()
endfunction()
