# qv_library(<name> DIR <folder> [QT] [DEPS <targets...>] [EXCLUDE <regex...>] [SOURCES <files...>]
#            [HEADERS <paths...>])
# One static library per source folder, made of every .cpp below it (less those matching an EXCLUDE
# regular expression), or of the SOURCES named. A folder without sources yet gives an INTERFACE
# library so that dependents link regardless.
#
# Layers are enforced by what each library can see. Sources include headers relative to src/
# ("transport/CvSocket.h"), but no library gets src/ itself on its include path: each gets an include
# root of its own, build/include/<name>, holding one symbolic link per folder (or header) of itself
# and of the qv_ libraries it names in DEPS, transitively. A header of a higher layer or of an
# unrelated sibling is then "No such file" at compile time, and so is Qt for a library that does not
# name a Qt module. (A library on Qt Core still finds <QtWidgets/QWidget> through Qt's top folder, but
# not <QWidget>, and without the module named it does not link.) HEADERS lists what the library
# exposes, relative to src/; by default its folder.
function(qv_library name)
  cmake_parse_arguments(ARG "QT" "DIR" "DEPS;EXCLUDE;SOURCES;HEADERS" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
    set(hdrs "")
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
    file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${ARG_DIR}/*.h)
    foreach(pattern IN LISTS ARG_EXCLUDE)
      list(FILTER srcs EXCLUDE REGEX "${pattern}")
      list(FILTER hdrs EXCLUDE REGEX "${pattern}")
    endforeach()
  endif()

  # What this library may include: its own headers and those of its qv_ dependencies.
  if(ARG_HEADERS)
    set(visible ${ARG_HEADERS})
  else()
    file(RELATIVE_PATH visible ${CMAKE_SOURCE_DIR}/src ${ARG_DIR})
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    get_property(dep_visible GLOBAL PROPERTY QV_VISIBLE_${dep})
    list(APPEND visible ${dep_visible})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  list(SORT visible)
  set_property(GLOBAL PROPERTY QV_VISIBLE_${name} ${visible})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  qv_link_include_root(${root} ${visible})

  if(srcs)
    add_library(${name} STATIC ${srcs} ${hdrs})
    target_include_directories(${name} PUBLIC ${root} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_QT)
      set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# qv_link_include_root(<root> <paths...>): remakes <root> with a symbolic link <root>/<path> to
# src/<path> for each path; a path below another one listed is covered by it.
function(qv_link_include_root root)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  set(linked "")
  foreach(path IN LISTS ARGN)
    set(covered FALSE)
    foreach(done IN LISTS linked)
      string(FIND "${path}/" "${done}/" at)
      if(at EQUAL 0)
        set(covered TRUE)
      endif()
    endforeach()
    if(covered OR NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${path})
      continue()
    endif()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${path} ${root}/${path} SYMBOLIC)
    list(APPEND linked ${path})
  endforeach()
endfunction()

# qv_test_folder(<folder> LABEL <label> [DEPS <targets...>] [QT])
# Every <x>_test.cpp in the folder becomes one test executable on GoogleTest; files named
# <x>_qtest.cpp are Qt Test programs run on the offscreen platform. Files named <x>_peer_test.cpp
# and <x>_peer_qtest.cpp talk to real servers and get the label "peer" as well.
function(qv_test_folder folder)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  file(GLOB qtests CONFIGURE_DEPENDS ${folder}/*_qtest.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${folder}/support/*.cpp)
  # Shared test helpers of a folder are compiled once into a library of their own.
  set(support_lib "")
  if(helpers)
    set(support_lib ${ARG_LABEL}_test_support)
    add_library(${support_lib} STATIC ${helpers})
    target_include_directories(${support_lib} PUBLIC ${CMAKE_SOURCE_DIR}/tests ${folder} ${folder}/support)
    target_link_libraries(${support_lib} PUBLIC ${ARG_DEPS})
    if(QV_BUILD_GUI)
      set_target_properties(${support_lib} PROPERTIES AUTOMOC ON)
    endif()
  endif()
  foreach(src IN LISTS tests qtests)
    get_filename_component(base ${src} NAME_WE)
    set(exe ${ARG_LABEL}_${base})
    add_executable(${exe} ${src})
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${folder})
    target_link_libraries(${exe} PRIVATE ${support_lib} ${ARG_DEPS})
    set(labels ${ARG_LABEL})
    if(base MATCHES "_peer_q?test$")
      list(APPEND labels peer)
    endif()
    if(src IN_LIST qtests)
      target_link_libraries(${exe} PRIVATE Qt6::Test)
      set_target_properties(${exe} PROPERTIES AUTOMOC ON)
    else()
      target_link_libraries(${exe} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
    endif()
    add_test(NAME ${exe} COMMAND ${exe})
    set(env "QT_QPA_PLATFORM=offscreen;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QV_BINARY_DIR=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=1:detect_odr_violation=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1")
    if(CMAKE_BUILD_TYPE STREQUAL "Tsan")
      # A report fails the test (and a qvt it starts). Qt, GLib and the C++ runtime are not built
      # with the sanitizer: their own loads and stores are not seen, and ignore_noninstrumented_modules
      # makes the C library calls they make (memcpy, free) unseen as well, while their locks still
      # count. tests/tsan.supp names the hand-offs inside Qt whose ordering the sanitizer cannot see.
      # die_after_fork=0: tests start servers and tools (fork, then exec) from threaded processes.
      list(APPEND env "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:ignore_noninstrumented_modules=1:die_after_fork=0:second_deadlock_stack=1:history_size=4")
    endif()
    set_tests_properties(${exe} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
  endforeach()
endfunction()
