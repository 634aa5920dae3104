# Shared helpers for the folder libraries and their tests.

# varnolith_library(<name> [LIBS ...]): a static library from every source of
# the current folder (picked up again on reconfigure, so new files need no edit).
# The folder's mainwindow_*.cpp are MainWindow's own code: app compiles them.
function(varnolith_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _src EXCLUDE REGEX ".*/mainwindow_[^/]*\\.cpp$")
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  varnolith_speedup(${name})
endfunction()

# varnolith_tests(LIBS ...): one test executable per tst_*.cpp of the current
# folder, each registered with CTest under <folder>/<name>. A test links the
# folder's libraries; only a test that reaches the main window (its header, its
# form or a rig that does) links app as well.
function(varnolith_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support_*.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/support_*.h)
  set(_mainWindowPattern "app/mainwindow\\.h|ui_mainwindow\\.h|mainwindowrig\\.h|/support_[a-z]*rig\\.h")
  foreach(_t ${_tests})
    get_filename_component(_name ${_t} NAME_WE)
    # Which includes a test has decides what it links: read again on change.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_t})
    file(READ ${_t} _text)
    set(_needsApp FALSE)
    if(_text MATCHES "${_mainWindowPattern}")
      set(_needsApp TRUE)
    endif()
    # The folder's support files this test includes, and those they include.
    set(_own "")
    foreach(_pass 1 2)
      foreach(_s ${_support})
        get_filename_component(_sn ${_s} NAME)
        string(FIND "${_text}" "${_sn}" _pos)
        if(NOT _pos EQUAL -1 AND NOT _s IN_LIST _own)
          list(APPEND _own ${_s})
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_s})
          file(READ ${_s} _supportText)
          string(APPEND _text "${_supportText}")
          if(_supportText MATCHES "${_mainWindowPattern}")
            set(_needsApp TRUE)
          endif()
        endif()
      endforeach()
    endforeach()
    add_executable(${_folder}_${_name} ${_t} ${_own})
    varnolith_speedup(${_folder}_${_name} TEST)
    target_link_libraries(${_folder}_${_name} PRIVATE ${ARG_LIBS} testsupport Qt5::Test)
    if(_needsApp)
      target_link_libraries(${_folder}_${_name} PRIVATE app)
      set_property(TARGET ${_folder}_${_name} APPEND PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/app)
    endif()
    # Each test runs in its own private network namespace and home folders.
    add_test(NAME ${_folder}/${_name}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-test.sh $<TARGET_FILE:${_folder}_${_name}>)
    set_tests_properties(${_folder}/${_name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C;TZ=UTC"
      TIMEOUT 300)
  endforeach()
endfunction()

# ---------------------------------------------------------------------------
# Build speed. Each source file used to parse the same 100,000 to 200,000
# lines of Qt headers, each of MainWindow's slices the window's header and form
# again, and each test had its test functions optimised like the program's
# code. A clean build now takes less than half the compiler time, through
# CMake's precompiled headers and unity builds and three settings:
#  - Precompiled headers. `link`, the lowest library, precompiles
#    cmake/pch_qt.h (the standard and Qt headers the libraries include); every
#    other library, the programs, the benchmarks and the fuzz replays reuse it
#    (REUSE_FROM). testsupport precompiles cmake/pch_test.h (that and QtTest)
#    for every test program. Project headers stay out of both: a change to one
#    rebuilds only the files that include it, and no file sees the main window
#    unless it includes its header. GCC takes a precompiled header only where
#    the macros it was made with are defined alike, so each is made by the
#    target with the fewest Qt modules (QT_<MODULE>_LIB); the others only add
#    macros it never reads. A mismatch costs time, not correctness: GCC warns
#    "not used because ..." (-Winvalid-pch) and reads the headers themselves.
#  - Unity builds. A target's sources compile in batches of up to
#    VARNOLITH_UNITY_BATCH files, each batch one translation unit, put
#    together by varnolith_unity_batches so that no file sees another's
#    file-local names or using-directives (see there).
#  - The test programs' own code compiles with VARNOLITH_TEST_OPT (-Og, GCC's
#    level for code that is debugged rather than run fast) instead of the build
#    type's -O2: most of a test's compile time went to optimising the test
#    functions, which run once. The libraries and programs they test keep the
#    build type's level; a Debug build keeps -O0 for the tests too.
#  - GCC's garbage collector. GCC collects its heap whenever it has grown by
#    half, from 128 MiB on; a file that loads a precompiled header of 200 MiB
#    walks it once more for nothing. From 1 GiB on, most files never collect
#    (a compiler then takes some 50 MiB more).
#  - The gold linker, with GCC where it works: it links a test program in half
#    the time of ld.bfd, most of which goes to the debug information.
#    -DVARNOLITH_LINKER=bfd (or lld) chooses another.
# -DCMAKE_UNITY_BUILD=OFF compiles every file on its own, and
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON without precompiled headers: together
# they check that each file includes what it uses.
set(VARNOLITH_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
set(VARNOLITH_TEST_OPT -Og CACHE STRING "Optimisation of the test programs' own code; empty for the build type's")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=1048576)
endif()
# Clang's sanitizer runtime (the fuzz build) makes gold warn: clang keeps its own.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_linker gold)
else()
  set(_linker "")
endif()
set(VARNOLITH_LINKER "${_linker}" CACHE STRING "Linker of the programs and tests (-fuse-ld=), empty for the compiler's own")
if(VARNOLITH_LINKER)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=${VARNOLITH_LINKER})
  check_cxx_source_compiles("int main() { return 0; }" VARNOLITH_LINKER_WORKS_${VARNOLITH_LINKER})
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(VARNOLITH_LINKER_WORKS_${VARNOLITH_LINKER})
    add_link_options(-fuse-ld=${VARNOLITH_LINKER})
  endif()
endif()

# varnolith_unity_batches(<target>): puts the target's .cpp files into unity
# batches (UNITY_GROUP) so that a batch compiles as its files do alone. In one
# translation unit a file sees what the files before it declared: file-local
# functions of the same name would overload each other without a word, types
# and constants of the same name fail, and a file-scope using-directive,
# using-declaration, namespace alias or macro reaches the files after it. So a
# file joins the first batch that has room, none of its file-local names, and
# no file-scope using or macro that the file does not have itself (batches
# keep the order of the target's sources). A file that defines a class of
# outside linkage (Outer::Inner, or a class outside the unnamed namespace)
# beside file-local types compiles on its own: as an included file, GCC would
# warn about the local types in it (-Wsubobject-linkage). Sources follow the
# layout of the code conventions: file-scope code starts in column 0.
function(varnolith_unity_batches target)
  get_target_property(_unity ${target} UNITY_BUILD)
  if(NOT _unity)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_decl "^(static |inline |constexpr |const |template *<[^>]*> *)*([A-Za-z_][A-Za-z0-9_:<>,]*[ *&]+)+([A-Za-z_][A-Za-z0-9_]*) *(\\(|=|{|;|\\[)")
  set(_type "^(struct|class|union|enum|enum class|enum struct) +([A-Za-z_][A-Za-z0-9_]*)( final)? *(:|{|;|$)")
  set(_batches 0)
  foreach(_s IN LISTS _sources)
    if(NOT _s MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${_s}")
      set(_s "${_dir}/${_s}")
    endif()
    if(NOT EXISTS "${_s}")
      continue()
    endif()
    file(STRINGS "${_s}" _lines REGEX "^(namespace|} *// *namespace|static |using |typedef |#define |struct |class |union |enum |[A-Za-z_].*[A-Za-z0-9_] *(\\(|=|{|;|\\[))")
    set(_local FALSE)
    set(_names "")
    set(_reach "")
    set(_outerClass FALSE)
    set(_localType FALSE)
    foreach(_l IN LISTS _lines)
      if(_l MATCHES "^namespace *{")
        set(_local TRUE)
      elseif(_l MATCHES "^namespace [A-Za-z_][A-Za-z0-9_:]* *=")
        list(APPEND _reach "${_l}")
      elseif(_l MATCHES "^namespace [A-Za-z_]" OR _l MATCHES "^} *// *namespace *$")
        set(_local FALSE)
      elseif(_l MATCHES "^using namespace " OR _l MATCHES "^#define ")
        list(APPEND _reach "${_l}")
      elseif(_l MATCHES "^(struct|class) +[A-Za-z_][A-Za-z0-9_]*::[A-Za-z_]")
        set(_outerClass TRUE)
      elseif(_l MATCHES "${_type}")
        if(_local)
          list(APPEND _names "${CMAKE_MATCH_2}")
          set(_localType TRUE)
        elseif(NOT _l MATCHES ";$")
          set(_outerClass TRUE)
        endif()
      elseif(_l MATCHES "^using [A-Za-z_][A-Za-z0-9_]* *=" OR _l MATCHES "^using [A-Za-z_:]+;")
        # an alias, or a using-declaration of another namespace's name
        if(_local)
          string(REGEX REPLACE "^using ([A-Za-z_:]*[A-Za-z_0-9]).*" "\\1" _n "${_l}")
          string(REGEX REPLACE ".*::" "" _n "${_n}")
          list(APPEND _names "${_n}")
        else()
          list(APPEND _reach "${_l}")
        endif()
      elseif(_l MATCHES "${_decl}")
        set(_n "${CMAKE_MATCH_3}")
        if((_local OR _l MATCHES "^static ")
           AND NOT _n MATCHES "^(if|for|while|switch|return|sizeof|decltype|operator|main)$")
          list(APPEND _names "${_n}")
        endif()
      endif()
    endforeach()
    if(_outerClass AND _localType)
      set_source_files_properties("${_s}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    list(REMOVE_DUPLICATES _names)
    # The first batch with room, none of these names and no using or macro
    # that this file lacks, else a new one.
    set(_chosen "")
    set(_i 0)
    while(_i LESS _batches)
      if(_count${_i} LESS VARNOLITH_UNITY_BATCH)
        set(_clash FALSE)
        foreach(_n IN LISTS _names)
          if(_n IN_LIST _names${_i})
            set(_clash TRUE)
            break()
          endif()
        endforeach()
        foreach(_r IN LISTS _reach${_i})
          if(NOT _r IN_LIST _reach)
            set(_clash TRUE)
            break()
          endif()
        endforeach()
        if(NOT _clash)
          set(_chosen ${_i})
          break()
        endif()
      endif()
      math(EXPR _i "${_i} + 1")
    endwhile()
    if(_chosen STREQUAL "")
      set(_chosen ${_batches})
      math(EXPR _batches "${_batches} + 1")
      set(_count${_chosen} 0)
      set(_names${_chosen} "")
      set(_reach${_chosen} "")
    endif()
    math(EXPR _count${_chosen} "${_count${_chosen}} + 1")
    list(APPEND _names${_chosen} ${_names})
    list(APPEND _reach${_chosen} ${_reach})
    set_source_files_properties("${_s}" PROPERTIES UNITY_GROUP "${target}_${_chosen}")
  endforeach()
endfunction()

# varnolith_speedup(<target> [TEST]): the precompiled header and unity batches
# above, for a target whose sources are all added.
function(varnolith_speedup target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  if(ARG_TEST)
    if(VARNOLITH_TEST_OPT)
      target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${VARNOLITH_TEST_OPT}>)
    endif()
    if(target STREQUAL "testsupport")
      target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_test.h)
    else()
      target_precompile_headers(${target} REUSE_FROM testsupport)
    endif()
  elseif(target STREQUAL "link")
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_qt.h)
  else()
    target_precompile_headers(${target} REUSE_FROM link)
  endif()
  varnolith_unity_batches(${target})
  # AUTOMOC compiles the moc output of the target's headers (those listed, and
  # those beside a listed .cpp) as one more file; where none has Q_OBJECT, that
  # file is empty and would spend most of a second loading the header.
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_moc FALSE)
  foreach(_s IN LISTS _sources)
    if(NOT IS_ABSOLUTE "${_s}")
      set(_s "${_dir}/${_s}")
    endif()
    string(REGEX REPLACE "\\.cpp$" ".h" _s "${_s}")
    if(_s MATCHES "\\.h$" AND EXISTS "${_s}")
      file(STRINGS "${_s}" _qobject REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
      if(_qobject)
        set(_moc TRUE)
        break()
      endif()
    endif()
  endforeach()
  get_target_property(_autogen ${target} AUTOGEN_BUILD_DIR)
  if(NOT _autogen)
    get_target_property(_bin ${target} BINARY_DIR)
    set(_autogen "${_bin}/${target}_autogen")
  endif()
  if(NOT _moc)
    set_source_files_properties("${_autogen}/mocs_compilation.cpp" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
