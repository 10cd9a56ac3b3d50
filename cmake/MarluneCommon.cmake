# Shared build settings: compiler cache, warnings, sanitizers, test registration.

find_program(MARLUNE_CCACHE ccache)
if(MARLUNE_CCACHE)
  # Precompiled headers need these sloppiness settings to hit the cache.
  # The inode cache keeps each header's hash (by inode, size and times) for
  # the next compile: without it a hit spent most of its time hashing the
  # includes again, above all the precompiled header (300 MB) of each QML
  # cache file and test (120 hits: 45 CPU-s without, 2.3 with).
  set(_ccache_launcher ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "CCACHE_NOHASHDIR=1" "CCACHE_INODECACHE=true"
      ${MARLUNE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache_launcher})
endif()

# lld links the large test executables an order of magnitude faster than the
# default linker (about 0.3 s against 5 s of CPU each); without it, the default.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" MARLUNE_HAVE_LLD)
if(MARLUNE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
  # Each test executable carries its own copy of the client's debug
  # information (about 90 of its 120 MB); compressed, a build tree takes half
  # the disk, at no cost in link time. gdb and llvm-symbolizer read it as is.
  check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" MARLUNE_HAVE_COMPRESSED_DEBUG)
  if(MARLUNE_HAVE_COMPRESSED_DEBUG)
    add_link_options(-Wl,--compress-debug-sections=zlib)
  endif()
endif()

# Our own code is instrumented target by target (marlune_warnings below);
# generated code such as the wire protocol library is compiled exactly as in
# the plain build, so the sanitizer build takes those objects from the cache.
set(MARLUNE_SANITIZER_FLAGS)
set(MARLUNE_SANITIZER_OPTIMIZE)
set(MARLUNE_TEST_SANITIZER_FLAGS)
if(MARLUNE_SANITIZE)
  # -Og after the build type's -O2: instrumented code compiles in about two
  # thirds of -O1's time (a third less CPU on the core's batches), and its
  # reports keep every frame. A folder may set its own level (native/).
  set(MARLUNE_SANITIZER_OPTIMIZE -Og)
  set(MARLUNE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  # The tests' own code (marlune_test_code): AddressSanitizer only. UBSan
  # checks the code under test; its instrumentation made a test source's
  # compile 60 % longer, where AddressSanitizer's costs next to nothing.
  set(MARLUNE_TEST_SANITIZER_FLAGS -fsanitize=address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# The fuzz build instruments our code for libFuzzer's coverage as well; the
# fuzz targets add the fuzzer's own main (tests/fuzz).
if(MARLUNE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MARLUNE_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  set(MARLUNE_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  set(MARLUNE_TEST_SANITIZER_FLAGS ${MARLUNE_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# The warnings of all our own code, the tests' included.
set(MARLUNE_WARNING_FLAGS -Wall -Wextra -Wno-missing-field-initializers)

# Compile settings of our own targets: warnings and, in the sanitizer build,
# instrumentation. Generated code is left alone.
function(marlune_warnings target)
  target_compile_options(${target} PRIVATE ${MARLUNE_WARNING_FLAGS} ${MARLUNE_SANITIZER_OPTIMIZE}
                         ${MARLUNE_SANITIZER_FLAGS})
endfunction()

# Compile settings of the tests' own code: test sources, their support
# libraries and servers. The same warnings; -Og, which compiles a test source
# in about two thirds of -O2's CPU time (the code under test keeps its own
# level); in the sanitizer build, AddressSanitizer alone.
function(marlune_test_code target)
  target_compile_options(${target} PRIVATE ${MARLUNE_WARNING_FLAGS}
                         ${MARLUNE_TEST_SANITIZER_FLAGS} -Og)
endfunction()

# Link settings of the test executables. Position-dependent: the linker
# resolves the addresses of the client code linked in itself instead of
# writing them as dynamic relocations (59 MB of them in an instrumented test
# that linked the whole client), and the test starts without applying them.
# Debug sections stay uncompressed: compressing them took a third of each link
# and saved less than linking position-dependent does (that test: 4.5 s and
# 203 MB before, 2.1 s and 190 MB). The sanitizer build's tests link a shared
# core instead (client/CMakeLists.txt).
function(marlune_test_link target)
  target_link_options(${target} PRIVATE -no-pie)
  if(MARLUNE_HAVE_COMPRESSED_DEBUG)
    target_link_options(${target} PRIVATE -Wl,--compress-debug-sections=none)
  endif()
endfunction()

# Batched compiles (unity build) of our larger targets: a target's C++
# sources are compiled a few at a time, one batch a translation unit, so the
# headers, inline functions and templates they share are compiled once a
# batch instead of once a file (the core: half the CPU time). Sources are
# grouped by folder, two levels below the target's folder, and a group is
# cut into even batches in name order, so a new source moves only its own
# group's batches. CMake's own unity build is not used: its batch files
# include each source by absolute path, which differs from clone to clone,
# so the compiler cache would never serve a batch to a fresh clone; these
# include them relative to the batch file.
#   marlune_unity(<target>)
#     the target's own sources; those compiled with options of their own, or
#     marked SKIP_UNITY_BUILD_INCLUSION, are compiled alone. A batched source
#     is marked header-only for its whole folder, so one that another target
#     of the folder compiles too must be marked SKIP_UNITY_BUILD_INCLUSION.
#     Names local to a file must not clash with those of its group
#     (docs/architecture.md).
#   marlune_unity(<target> FILES <file>... BASE <dir> [OPTIONS <option>...])
#     the given (generated) files, grouped below BASE, with OPTIONS.
option(MARLUNE_UNITY_BUILD "Compile our larger targets' sources in batches" ON)
set(MARLUNE_UNITY_BATCH 8 CACHE STRING "Sources per batch of a batched compile")

function(marlune_unity target)
  cmake_parse_arguments(U "" "BASE" "FILES;OPTIONS" ${ARGN})
  if(NOT MARLUNE_UNITY_BUILD)
    return()
  endif()
  get_target_property(_bin ${target} BINARY_DIR)
  set(_out ${_bin}/unity/${target})
  if(U_FILES)
    set(_srcs ${U_FILES})
    set(_base ${U_BASE})
    set(_out ${_out}_generated)
  else()
    get_target_property(_srcs ${target} SOURCES)
    get_target_property(_base ${target} SOURCE_DIR)
  endif()
  set(_groups)
  foreach(_src IN LISTS _srcs)
    if(_src MATCHES "^\\$<" OR NOT _src MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH _src BASE_DIRECTORY ${_base} NORMALIZE OUTPUT_VARIABLE _abs)
    if(NOT U_FILES)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${_abs} NORMALIZE _ours)
      set(_alone OFF)
      foreach(_prop GENERATED HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
              INCLUDE_DIRECTORIES SKIP_PRECOMPILE_HEADERS SKIP_UNITY_BUILD_INCLUSION)
        get_source_file_property(_value ${_abs} TARGET_DIRECTORY ${target} ${_prop})
        if(_value)
          set(_alone ON)
        endif()
      endforeach()
      if(NOT _ours OR _alone)
        continue()
      endif()
    endif()
    # The group: the source's folder, cut to its first two levels.
    file(RELATIVE_PATH _rel ${_base} ${_abs})
    cmake_path(GET _rel PARENT_PATH _folder)
    set(_key "")
    if(_folder)
      string(REGEX MATCH "^[^/]+(/[^/]+)?" _key "${_folder}")
    endif()
    string(MAKE_C_IDENTIFIER "g_${_key}" _id)
    if(NOT _id IN_LIST _groups)
      list(APPEND _groups ${_id})
      set(_files_${_id})
    endif()
    list(APPEND _files_${_id} ${_abs})
  endforeach()
  set(_batched)
  set(_batches)
  foreach(_id IN LISTS _groups)
    list(SORT _files_${_id})
    list(LENGTH _files_${_id} _count)
    if(_count LESS 2)
      continue()
    endif()
    # Even batches: 9 sources make batches of 5 and 4, not 8 and 1.
    math(EXPR _nbatches "(${_count} + ${MARLUNE_UNITY_BATCH} - 1) / ${MARLUNE_UNITY_BATCH}")
    math(EXPR _size "(${_count} + ${_nbatches} - 1) / ${_nbatches}")
    set(_i 0)
    foreach(_abs IN LISTS _files_${_id})
      math(EXPR _n "${_i} / ${_size}")
      file(RELATIVE_PATH _inc ${_out} ${_abs})
      string(APPEND _content_${_n} "#include \"${_inc}\"\n")
      math(EXPR _i "${_i} + 1")
    endforeach()
    list(APPEND _batched ${_files_${_id}})
    foreach(_b RANGE ${_n})
      file(CONFIGURE OUTPUT ${_out}/${_id}_${_b}.cpp CONTENT "${_content_${_b}}")
      list(APPEND _batches ${_out}/${_id}_${_b}.cpp)
      unset(_content_${_b})
    endforeach()
  endforeach()
  # Batches of an earlier configuration that are gone now.
  file(GLOB _old ${_out}/*.cpp)
  foreach(_file IN LISTS _old)
    if(NOT _file IN_LIST _batches)
      file(REMOVE ${_file})
    endif()
  endforeach()
  if(NOT _batches)
    return()
  endif()
  set_source_files_properties(${_batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  # GCC takes the sources of a batch for headers, and so warns of each type
  # from their anonymous namespaces that a template instance holds: a false
  # alarm in a batch (clang, in the fuzz build, has no such warning).
  set_source_files_properties(${_batches} TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>;${U_OPTIONS}")
  target_sources(${target} PRIVATE ${_batches})
endfunction()

# Files a test names at compile time: built ones relative to the build folder
# (BUILT: a target or a path in the build folder), others relative to the
# source tree (SOURCE). The test resolves them with builtFile() and
# sourceFile() (tests/support/paths/test_paths.h), so no object file holds
# the checkout's absolute path and the compiler cache serves every clone.
#   marlune_test_files(<target> [BUILT <macro> <target|path> ...] [SOURCE <macro> <path> ...])
function(marlune_test_files target)
  cmake_parse_arguments(F "" "" "BUILT;SOURCE" ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paths)
  while(F_BUILT)
    list(POP_FRONT F_BUILT _macro _file)
    if(TARGET ${_file})
      set(_file "$<TARGET_FILE:${_file}>")
    endif()
    target_compile_definitions(${target} PRIVATE
                               ${_macro}="$<PATH:RELATIVE_PATH,${_file},${CMAKE_BINARY_DIR}>")
  endwhile()
  while(F_SOURCE)
    list(POP_FRONT F_SOURCE _macro _file)
    file(RELATIVE_PATH _file ${PROJECT_SOURCE_DIR} ${_file})
    target_compile_definitions(${target} PRIVATE ${_macro}="${_file}")
  endwhile()
endfunction()

# Every test executable; `cmake --build <dir> --target marlune_tests` builds
# them (and what they run, through their own dependencies) without the
# application.
if(NOT TARGET marlune_tests)
  add_custom_target(marlune_tests)
endif()

# Registers a test executable with ctest.
#   marlune_add_test(NAME n SOURCES ... [LIBS ...] [QT] [UI] [LABELS ...] [TIMEOUT s] [COST s])
# QT runs moc over the sources. COST: about how many seconds the test runs, so
# that ctest starts the long ones first in a build tree that has no timings of
# its own yet (every fresh clone, so every CI run).
# UI tests need a QGuiApplication/QML and are left out of the sanitizer build.
function(marlune_add_test)
  # WRAPPER: a program the test executable is run through (its path first).
  cmake_parse_arguments(T "UI;QT" "NAME;TIMEOUT;WRAPPER;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_UI AND MARLUNE_SANITIZE)
    return()
  endif()
  # The view library (and its QML cache) is not built for the sanitizer
  # pass: a test that needs it is a view test.
  if(NOT T_UI AND "marlune_ui" IN_LIST T_LIBS)
    message(FATAL_ERROR "${T_NAME} links marlune_ui: mark it UI")
  endif()
  # With MARLUNE_UI_TESTS_ONLY a test that runs in the sanitizer build is
  # neither built here nor run: it stays registered, disabled, so that its
  # folder's own settings still apply.
  set(_elsewhere OFF)
  if(MARLUNE_UI_TESTS_ONLY AND NOT T_UI AND NOT MARLUNE_SANITIZE)
    set(_elsewhere ON)
  endif()
  if(_elsewhere)
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${T_NAME} ${T_SOURCES})
    add_dependencies(marlune_tests ${T_NAME})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  marlune_test_code(${T_NAME})
  marlune_test_link(${T_NAME})
  marlune_unity(${T_NAME})
  set(_client_test OFF)
  if("marlune_core" IN_LIST T_LIBS OR "marlune_ui" IN_LIST T_LIBS)
    set(_client_test ON)
  endif()
  # The client's tests share precompiled headers (tests/support/pch): those on
  # the fake API server one, the others linking the client another.
  if(TARGET marlune_pch_client_api_tests AND "marlune_fake_api" IN_LIST T_LIBS)
    target_link_libraries(${T_NAME} PRIVATE marlune_client_test_support)
    target_precompile_headers(${T_NAME} REUSE_FROM marlune_pch_client_api_tests)
  elseif(TARGET marlune_pch_client_tests AND _client_test)
    target_precompile_headers(${T_NAME} REUSE_FROM marlune_pch_client_tests)
  endif()
  if(TARGET marlune_test_argon2_memo AND (_client_test OR "marlune_fake_api" IN_LIST T_LIBS))
    target_link_libraries(${T_NAME} PRIVATE marlune_test_argon2_memo)
  endif()
  if(T_QT OR T_UI)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
  endif()
  if(T_WRAPPER)
    add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(_labels ${T_LABELS})
  if(T_UI)
    list(APPEND _labels ui)
  endif()
  if(_elsewhere)
    set_tests_properties(${T_NAME} PROPERTIES DISABLED TRUE)
  endif()
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${_labels}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;MARLUNE_SOURCE_DIR=${CMAKE_SOURCE_DIR};MARLUNE_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
