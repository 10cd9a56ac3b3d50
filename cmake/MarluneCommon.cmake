# Shared build settings: compiler cache, warnings, sanitizers, test registration.

find_program(MARLUNE_CCACHE ccache)
if(MARLUNE_CCACHE)
  # Precompiled headers need these sloppiness settings to hit the cache.
  set(_ccache_launcher ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "CCACHE_NOHASHDIR=1" ${MARLUNE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache_launcher})
endif()

# Our own code is instrumented target by target (marlune_warnings below);
# generated code such as the wire protocol library is compiled exactly as in
# the plain build, so the sanitizer build takes those objects from the cache.
set(MARLUNE_SANITIZER_FLAGS)
if(MARLUNE_SANITIZE)
  # -O1 after the build type's -O2: instrumented code compiles faster and its
  # reports keep more frames.
  set(MARLUNE_SANITIZER_FLAGS -O1 -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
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
  add_link_options(-fsanitize=address,undefined)
endif()

# Compile settings of our own targets: warnings and, in the sanitizer build,
# instrumentation. Generated code is left alone.
function(marlune_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers
                         ${MARLUNE_SANITIZER_FLAGS})
endfunction()

# Every test executable; `cmake --build <dir> --target marlune_tests` builds
# them (and what they run, through their own dependencies) without the
# application.
if(NOT TARGET marlune_tests)
  add_custom_target(marlune_tests)
endif()

# Registers a test executable with ctest.
#   marlune_add_test(NAME n SOURCES ... [LIBS ...] [QT] [UI] [LABELS ...] [TIMEOUT s])
# QT runs moc over the sources.
# UI tests need a QGuiApplication/QML and are left out of the sanitizer build.
function(marlune_add_test)
  cmake_parse_arguments(T "UI;QT" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_UI AND MARLUNE_SANITIZE)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  add_dependencies(marlune_tests ${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  marlune_warnings(${T_NAME})
  if(T_QT OR T_UI)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(_labels ${T_LABELS})
  if(T_UI)
    list(APPEND _labels ui)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${_labels}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;MARLUNE_SOURCE_DIR=${CMAKE_SOURCE_DIR};MARLUNE_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
