find_package(Threads REQUIRED)

# zv_library(NAME DIR): a static library "zv_NAME" from every .cpp below DIR.
# Sources are globbed so that adding a file needs no edit here; a family that
# lives below another family's folder is excluded from the outer glob by
# naming it in ZV_EXCLUDE_<NAME>.
function(zv_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(ex ${ZV_EXCLUDE_${name}})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${ex}/")
  endforeach()
  add_library(zv_${name} STATIC ${srcs})
  target_include_directories(zv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src/lib ${CMAKE_SOURCE_DIR}/src)
endfunction()

# zv_test(NAME DIR LIBS...): one GoogleTest binary from every .cpp below DIR.
function(zv_test name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE zv_test_support ${ARGN} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 120
                                  ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
