# `cmake --install build [--prefix DIR]` puts the programs in bin/, the
# pictures and sample data in share/sumsdemo/assets/ (where the program looks
# for them beside its bin/ folder), and a desktop entry with its icon so the
# program appears in a desktop's menu.
include(GNUInstallDirs)
foreach(program sumsdemo sumstool)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/sumsdemo/assets
        PATTERN "*.py" EXCLUDE PATTERN "__pycache__" EXCLUDE PATTERN "sumsdemo.desktop" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/assets/sumsdemo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/assets/sumsdemo-48.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME sumsdemo.png)
install(FILES ${CMAKE_SOURCE_DIR}/assets/sumsdemo-128.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME sumsdemo.png)
