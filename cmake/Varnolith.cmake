# Shared helpers for the folder libraries and their tests.

# varnolith_library(<name> [LIBS ...]): a static library from every source of
# the current folder (picked up again on reconfigure, so new files need no edit).
function(varnolith_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

# varnolith_tests(LIBS ...): one test executable per tst_*.cpp of the current
# folder, each registered with CTest under <folder>/<name>.
function(varnolith_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support_*.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/support_*.h)
  foreach(_t ${_tests})
    get_filename_component(_name ${_t} NAME_WE)
    add_executable(${_folder}_${_name} ${_t} ${_support})
    target_link_libraries(${_folder}_${_name} PRIVATE ${ARG_LIBS} testsupport Qt5::Test)
    # Each test runs in its own private network namespace and home folders.
    add_test(NAME ${_folder}/${_name}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-test.sh $<TARGET_FILE:${_folder}_${_name}>)
    set_tests_properties(${_folder}/${_name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C;TZ=UTC"
      TIMEOUT 300)
  endforeach()
endfunction()
