include(GoogleTest)

# The suites that drive real windows (web views and chromium rendering in software, pastes into X11
# programs) take turns with one another and with the few suites that keep more than a core busy;
# each may run beside the suites that mostly wait on servers and timers. Every suite has a display,
# a sound server and a keyring of its own: what two of them would share is the cores. The window
# suites are the longest chain of a run, so they start first.
set(ZONVO_DESKTOP_SUITE RESOURCE_LOCK busy_cores COST 100)
set(ZONVO_BUSY_SUITE RESOURCE_LOCK busy_cores)

# zonvo_add_test(NAME <name> SOURCES ... [LIBS ...] [WRAPPER <script>] [LABELS ...] [TIMEOUT s])
# One GoogleTest program run as one CTest test. WRAPPER names a script under tests/support/ that
# starts the services the program needs (X display, sound server, keyring) and stops them after.
function(zonvo_add_test)
    cmake_parse_arguments(T "" "NAME;WRAPPER;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    zonvo_target_warnings(${T_NAME})
    set(cmd $<TARGET_FILE:${T_NAME}>)
    if(T_WRAPPER)
        set(cmd "${CMAKE_SOURCE_DIR}/tests/support/${T_WRAPPER}" ${cmd})
    endif()
    add_test(NAME ${T_NAME} COMMAND ${cmd})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 600)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "ZONVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZONVO_BINARY_DIR=${CMAKE_BINARY_DIR};ZONVO_DEPS_DIR=${ZONVO_DEPS_DIR}")
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()
