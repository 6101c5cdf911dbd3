# Configures tests/build/forbid-link three times: the check must let an engine
# without widgets through, and stop the configuration, naming the library and the
# reason, when the engine links widgets directly or through a library it links.
foreach(link none direct indirect)
    set(build ${WORK_DIR}/${link})
    file(REMOVE_RECURSE ${build})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${build} -G ${GENERATOR}
            -DHELPERS=${HELPERS} -DLINK=${link}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(link STREQUAL "none")
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "an engine without widgets was refused:\n${output}")
        endif()
    else()
        if(result EQUAL 0)
            message(FATAL_ERROR "an engine linking widgets (${link}) was let through")
        endif()
        if(NOT output MATCHES "engine links Qt5::Widgets: the engine shows nothing itself")
            message(FATAL_ERROR "the refusal (${link}) does not say why:\n${output}")
        endif()
    endif()
    message(STATUS "${link}: as expected")
endforeach()
