# varnholm_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# One executable per test, registered with ctest on the offscreen platform.
function(varnholm_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${VARNHOLM_WARNINGS})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # Both limits only guard against a hang (QtTest's own ends a test function
  # after 5 minutes): a loaded machine running the sanitizer build on two
  # cores takes several times as long as an idle one.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 1800)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;VARNHOLM_CHATSERVER=$<TARGET_FILE:chatserver>;QTEST_FUNCTION_TIMEOUT=900000")
endfunction()

# Every tst_*.cpp in the calling folder becomes a test linked against LIBS.
function(varnholm_add_tests_in_folder)
  cmake_parse_arguments(F "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    varnholm_add_test(NAME ${F_PREFIX}_${name} SOURCES ${src} LIBS ${F_LIBS} LABELS ${F_PREFIX})
  endforeach()
endfunction()
