# Small helpers shared by the subsystem folders and the tests.

# mapvale_add_library(<target> <sources...>)
# A static library for one subsystem folder; its folder is on the include path of
# everything that links it, so headers are included as "Folder/Header.h" or "Header.h".
function(mapvale_add_library target)
    add_library(${target} STATIC ${ARGN})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# mapvale_sanitizer_environment(<list variable>)
# Appends to the list the sanitizer options a test process of a sanitizer build
# (MAPVALE_SANITIZE) needs; nothing in a normal build.
function(mapvale_sanitizer_environment out)
    set(environment ${${out}})
    if("thread" IN_LIST MAPVALE_SANITIZE)
        # Qt's libraries are not instrumented: keep the interceptors quiet for
        # calls made from them, and skip the hand-overs Qt synchronises out of
        # sight (see the suppressions file). Any report fails the test.
        list(APPEND environment
            "TSAN_OPTIONS=ignore_noninstrumented_modules=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan-suppressions.txt")
    elseif(MAPVALE_SANITIZE)
        # The fast frame-pointer unwinder stops at the first frame inside Qt (its
        # libraries are built without frame pointers), so the suppressions name
        # the Qt function that allocated. The slow unwinder would reach further
        # but makes every allocation several times dearer.
        list(APPEND environment
            "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan-suppressions.txt:print_suppressions=0")
    endif()
    set(${out} "${environment}" PARENT_SCOPE)
endfunction()

# mapvale_add_test(<name> SOURCES <files...> LABELS <labels...> [LIBS <targets...>]
#                  [KEYRING] [TIMEOUT <seconds>] [SLOW])
# Builds a QtTest executable and registers it with CTest. Every test runs on the
# offscreen platform with a private runtime, config and home folder, so nothing it
# does reaches the user's real settings. KEYRING runs it inside a private D-Bus
# session with its own Secret Service. SLOW marks a test that runs for a minute or
# more: a parallel ctest without timings of an earlier run (a fresh build folder)
# starts it first instead of last.
function(mapvale_add_test name)
    cmake_parse_arguments(T "KEYRING;SLOW" "TIMEOUT" "SOURCES;LABELS;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE mapvale_testsupport Qt5::Test ${T_LIBS})
    set(home ${CMAKE_BINARY_DIR}/tests/home/${name})
    file(MAKE_DIRECTORY ${home}/runtime ${home}/config ${home}/data ${home}/cache)
    file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    if(T_KEYRING)
        add_test(NAME ${name}
            COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-secret-service $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(environment "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_RUNTIME_DIR=${home}/runtime;XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;MAPVALE_SOURCE_DIR=${CMAKE_SOURCE_DIR};MAPVALE_BINARY_DIR=${CMAKE_BINARY_DIR}")
    mapvale_sanitizer_environment(environment)
    if(T_SLOW)
        set_tests_properties(${name} PROPERTIES COST 100)
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${environment}")
endfunction()

# mapvale_collect_links(<target> <out list>)
# Every target and library that <target> links, directly or through the targets
# it links (generator expressions are left out).
function(mapvale_collect_links target out)
    set(seen ${${out}})
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS direct interface)
        if(NOT item OR item MATCHES "^\\$<" OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        if(TARGET ${item})
            mapvale_collect_links(${item} seen)
        endif()
    endforeach()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# mapvale_forbid_link(<library> <forbidden target> <reason>)
# Stops the configuration when <library> links <forbidden target>, directly or
# through another library: the layers below the window stay free of widgets.
function(mapvale_forbid_link library forbidden reason)
    set(links)
    mapvale_collect_links(${library} links)
    if(forbidden IN_LIST links)
        message(FATAL_ERROR "${library} links ${forbidden}: ${reason}")
    endif()
endfunction()
