# Translations of the user interface.
#
# `cmake --build build --target lupdate` extracts every translatable text of the
# application (tr() in the sources, the designer forms) into
# build/translations/mapvale.ts, the template a translator starts from, and
# refreshes every resources/translations/mapvale_<language>.ts already there.
# Each such file is compiled to mapvale_<language>.qm, installed, and loaded at
# start when its language is the user's (app/TranslationLoader.h). No
# translations are shipped yet.
find_package(Qt5LinguistTools QUIET)

file(GLOB MAPVALE_TS_FILES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/resources/translations/mapvale_*.ts)

if(TARGET Qt5::lupdate)
    set(_template ${CMAKE_BINARY_DIR}/translations/mapvale.ts)
    add_custom_target(lupdate
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/translations
        COMMAND Qt5::lupdate -no-obsolete -locations relative -extensions cpp,h,ui
            app ui download upload net model resources/forms
            -ts ${_template} ${MAPVALE_TS_FILES}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        COMMENT "Extracting the translatable texts into ${_template}"
        VERBATIM)
else()
    add_custom_target(lupdate
        COMMAND ${CMAKE_COMMAND} -E echo "lupdate needs Qt's linguist tools (qttools5-dev)"
        COMMAND ${CMAKE_COMMAND} -E false)
endif()

if(MAPVALE_TS_FILES AND COMMAND qt5_add_translation)
    set_source_files_properties(${MAPVALE_TS_FILES}
        PROPERTIES OUTPUT_LOCATION ${CMAKE_BINARY_DIR}/app/translations)
    qt5_add_translation(MAPVALE_QM_FILES ${MAPVALE_TS_FILES})
    add_custom_target(translations ALL DEPENDS ${MAPVALE_QM_FILES})
    install(FILES ${MAPVALE_QM_FILES} DESTINATION ${MAPVALE_INSTALL_DATADIR}/translations)
endif()
