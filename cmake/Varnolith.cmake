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
