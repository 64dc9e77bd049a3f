# Precompiled headers (VP_PCH): the standard headers most units include, and GoogleTest for the
# tests, parsed once per set of compile flags rather than once per unit. Two hosts, because a
# header precompiled for a library (-fPIC) is refused by an executable (-fPIE); every library
# and test reuses its host's. Units see these headers without including them, so a build with
# VP_PCH=OFF (the clang fuzz tree) is the one that finds a missing include.
set(VP_PCH_STANDARD algorithm atomic chrono condition_variable cstdint cstdio cstdlib cstring
    deque functional iomanip iostream map memory mutex set sstream string thread unordered_map vector)
if(VP_PCH)
  set(pch_src ${CMAKE_BINARY_DIR}/vp_pch.cpp)
  if(NOT EXISTS ${pch_src})
    file(WRITE ${pch_src} "int main() { return 0; }\n")
  endif()
  set(standard)
  foreach(h ${VP_PCH_STANDARD})
    list(APPEND standard "$<$<COMPILE_LANGUAGE:CXX>:<${h}$<ANGLE-R>>")
  endforeach()
  add_library(vp_pch_library STATIC ${pch_src})
  target_precompile_headers(vp_pch_library PRIVATE ${standard})
  add_executable(vp_pch_test ${pch_src})
  target_link_libraries(vp_pch_test PRIVATE GTest::gtest)
  target_precompile_headers(vp_pch_test PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>" ${standard})
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(vp_pch_test PRIVATE -O1)
  endif()
endif()

# vp_pch(TARGET library|test): TARGET reuses the precompiled headers of its kind.
function(vp_pch target kind)
  if(VP_PCH)
    target_precompile_headers(${target} REUSE_FROM vp_pch_${kind})
  endif()
endfunction()

# vp_no_undefined(TARGET): a shared library or module that must resolve every symbol at link
# time. Not under clang's sanitizers: there the runtime lives in the program that loads it.
function(vp_no_undefined target)
  if(NOT (VP_FUZZ OR (VP_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# vp_library(NAME [DEPS lib...])
#   A static library from src/*.cpp of the current folder; its headers live in include/.
#   Tests in tests/*_test.cpp become one executable each, linked against NAME.
#   Every test case runs in its own process (SystemC allows one elaboration per process).
#   NOKERNEL: the tests never start the SystemC kernel (label nokernel; the others: kernel).
#   MODELS: the library registers component factories at static initialisation; the platform
#   links it whole so the registrations are kept.
# Paths reach the tests through vp_testing (compiled in), so only one variable is set here.
set(VP_TEST_ENV "SYSTEMC_DISABLE_COPYRIGHT_MESSAGE=1")

function(vp_library name)
  cmake_parse_arguments(ARG "NOKERNEL;MODELS" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    vp_pch(${name} library)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(ARG_MODELS)
    set_property(GLOBAL APPEND PROPERTY VP_MODEL_LIBRARIES ${name})
  endif()
  if(ARG_NOKERNEL)
    vp_tests(${name} NOKERNEL DEPS ${ARG_TEST_DEPS})
  else()
    vp_tests(${name} DEPS ${ARG_TEST_DEPS})
  endif()
endfunction()

# vp_test_optimisation(TARGET): a test program's own code at -O1 where the build optimises. It
# is set-up and assertions, and at -O3 its compiles took two thirds more CPU time; the libraries
# it tests keep the build's level.
# In the fuzz tree (clang, under the sanitizers) at -O0: clang's -O1 cost nearly twice as much
# there, and the time of these tests goes to the libraries and the sanitizers.
function(vp_test_optimisation target)
  if(VP_FUZZ)
    # Nor the fuzzer's coverage: nothing fuzzes a test's own code.
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=fuzzer-no-link)
  elseif(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# vp_tests(LIB [DEPS ...]): one test executable per tests/*_test.cpp.
function(vp_tests lib)
  cmake_parse_arguments(ARG "NOKERNEL" "" "DEPS" ${ARGN})
  set(labels kernel)
  if(ARG_NOKERNEL)
    set(labels nokernel)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(exe ${lib}_${base})
    add_executable(${exe} ${t})
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${exe} PRIVATE ${lib} ${ARG_DEPS} vp_testing GTest::gtest GTest::gtest_main GTest::gmock)
    vp_test_optimisation(${exe})
    vp_pch(${exe} test)
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${lib}."
      PROPERTIES ENVIRONMENT "${VP_TEST_ENV}"
                 # Windows open headless; the host graphics stack renders in software without a
                 # display and writes nothing under the home directory.
                 ENVIRONMENT_MODIFICATION "SDL_VIDEODRIVER=set:dummy;EGL_PLATFORM=set:surfaceless;LIBGL_ALWAYS_SOFTWARE=set:1;LP_NUM_THREADS=set:2;MESA_SHADER_CACHE_DISABLE=set:true"
                 TIMEOUT 120 LABELS ${labels})
  endforeach()
endfunction()
include(GoogleTest)

# vp_sanitized_tests: every program, plugin and shared library of the build but the libFuzzer
# targets, so every test (and whatever it starts or loads) can run in the fuzz tree under the
# sanitizers. In the fuzz tree every program also links cmake/fuzz_tree_program.cpp. Filled in
# once every folder has been added.
add_custom_target(vp_sanitized_tests)
add_custom_target(vp_fuzz_targets)
if(VP_FUZZ)
  add_library(vp_fuzz_tree_program OBJECT ${CMAKE_SOURCE_DIR}/cmake/fuzz_tree_program.cpp)
endif()
function(vp_collect_sanitized_tests dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(fuzz GLOBAL PROPERTY VP_FUZZ_TARGET_NAMES)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    if(VP_FUZZ AND type STREQUAL "EXECUTABLE")
      target_sources(${t} PRIVATE $<TARGET_OBJECTS:vp_fuzz_tree_program>)
    endif()
    if(type MATCHES "^(EXECUTABLE|MODULE_LIBRARY|SHARED_LIBRARY)$" AND NOT excluded AND NOT t IN_LIST fuzz)
      add_dependencies(vp_sanitized_tests ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    vp_collect_sanitized_tests(${d})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vp_collect_sanitized_tests ${CMAKE_SOURCE_DIR})

# vp_link_models_whole(TARGET): links every MODELS library whole into TARGET, so their factory
# registrations are kept. Call it deferred, once every folder has been added.
function(vp_link_models_whole target)
  get_property(models GLOBAL PROPERTY VP_MODEL_LIBRARIES)
  # Raw flags rather than $<LINK_LIBRARY:WHOLE_ARCHIVE>: model libraries also link each other
  # normally, and CMake refuses one library with two link features.
  foreach(m ${models})
    target_link_libraries(${target} PRIVATE -Wl,--whole-archive $<TARGET_FILE:${m}> -Wl,--no-whole-archive ${m})
  endforeach()
endfunction()

# vp_trace_plugin_module(NAME): the module bin/plugins/NAME.so of the trace plugin in the current
# folder, built from module/entry.cpp over its library vp_NAME with its own copy of the framework
# and only its entry points exported. The folder's tests see src/ and wait for the module; the
# platform is built with it; a benchmark NAME_bench links the library.
function(vp_trace_plugin_module name)
  add_library(${name} MODULE module/entry.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE vp_${name} vp_systemc)
  vp_no_undefined(${name})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${VP_BIN_DIR}/plugins)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    if(TARGET vp_${name}_${base})
      add_dependencies(vp_${name}_${base} ${name})
      target_include_directories(vp_${name}_${base} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    endif()
  endforeach()
  # The arguments of a deferred call are read when it runs: put the values in now.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL \
                 vp_attach_trace_plugin_module \"${name}\" \"${CMAKE_CURRENT_SOURCE_DIR}\")")
endfunction()

function(vp_attach_trace_plugin_module name dir)
  if(TARGET platform)
    add_dependencies(platform ${name})
  endif()
  if(TARGET ${name}_bench)
    target_link_libraries(${name}_bench PRIVATE vp_${name} vp_plugin_manager)
    target_include_directories(${name}_bench PRIVATE ${dir}/src)
  endif()
endfunction()

# vp_fuzz_target(NAME SOURCES src... DEPS lib... CORPUS dir [DEFINITIONS d...] [OPTIONS flag...]
#                [CORPUS_DEPENDS target...])
#   With VP_FUZZ (the "fuzz" preset, clang): the libFuzzer program bin/NAME over the same
#   libraries as the product, compiled and linked with -fsanitize=fuzzer on top of the
#   preset's address and undefined-behaviour sanitizers. CORPUS is the folder of its seed inputs (in the
#   source tree, or made by a build step named in CORPUS_DEPENDS); OPTIONS are libFuzzer flags
#   every run of it takes. Each target is one line of fuzz_targets.txt in the build folder
#   ("name<TAB>corpus<TAB>options"), which scripts/fuzz.sh reads; vp_fuzz_targets builds them all.
function(vp_fuzz_target name)
  if(NOT VP_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS;DEFINITIONS;OPTIONS;CORPUS_DEPENDS" ${ARGN})
  # libFuzzer brings the main.
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VP_BIN_DIR})
  if(ARG_CORPUS_DEPENDS)
    add_dependencies(${name} ${ARG_CORPUS_DEPENDS})
  endif()
  add_dependencies(vp_fuzz_targets ${name})
  set_property(GLOBAL APPEND PROPERTY VP_FUZZ_TARGET_NAMES ${name})
  string(REPLACE ";" " " options "${ARG_OPTIONS}")
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${name}\t${ARG_CORPUS}\t${options}\n")
endfunction()

# vp_fuzz_seed(OUTPUT file BYTE n INPUT file): a seed made of one leading byte (a harness's mode)
# and a file of the tree, rebuilt when the file changes. Appends the output to the caller's
# variable VP_FUZZ_SEEDS.
function(vp_fuzz_seed)
  cmake_parse_arguments(ARG "" "OUTPUT;BYTE;INPUT" "" ${ARGN})
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/fuzz_seed.py ${ARG_BYTE} ${ARG_INPUT} ${ARG_OUTPUT}
    DEPENDS ${ARG_INPUT} ${CMAKE_SOURCE_DIR}/cmake/fuzz_seed.py
    VERBATIM)
  set(VP_FUZZ_SEEDS ${VP_FUZZ_SEEDS} ${ARG_OUTPUT} PARENT_SCOPE)
endfunction()

# vp_device_registers(TARGET TABLE SCOPE [DEVICE]): the register rows of a device table
# (data/<Name>_registers.json; DEVICE is its "device" when that is not <Name>) made by the one
# description generator into this folder's build/generated, compiled into TARGET, the folder on
# its include path (SCOPE PUBLIC or PRIVATE). Leaves VP_REGISTERS_GEN_DIR, VP_REGISTERS_LISTING
# and VP_REGISTER_GENERATOR set.
function(vp_device_registers target table scope)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(gen ${CMAKE_SOURCE_DIR}/components/descriptions/tools/gen_descriptions.py)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  get_filename_component(name ${table} NAME)
  string(REGEX REPLACE "_registers\\.json$" "" base "${name}")
  if(ARGC GREATER 3)
    set(base ${ARGV3})
  endif()
  string(TOLOWER "${base}" base)
  add_custom_command(
    OUTPUT ${dir}/${base}_registers.h ${dir}/${base}_registers.cpp ${dir}/${base}_registers_listing.txt
    COMMAND Python3::Interpreter ${gen} --registers --out ${dir} ${table}
    DEPENDS ${gen} ${CMAKE_SOURCE_DIR}/components/descriptions/tools/gen_registers.py ${table}
    COMMENT "Generating the register table of ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/${base}_registers.cpp)
  target_include_directories(${target} ${scope} ${dir})
  set(VP_REGISTERS_GEN_DIR ${dir} PARENT_SCOPE)
  set(VP_REGISTERS_LISTING ${dir}/${base}_registers_listing.txt PARENT_SCOPE)
  set(VP_REGISTER_GENERATOR ${gen} PARENT_SCOPE)
  set(Python3_EXECUTABLE ${Python3_EXECUTABLE} PARENT_SCOPE)
endfunction()
