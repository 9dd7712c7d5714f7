# tolvenar_resources(TARGET NAME DESCRIPTION): a Windows program's icon, version resource
# and application manifest, NAME.exe as its original file name.
function(tolvenar_resources target name description)
  set(TOLVENAR_ICO ${PROJECT_SOURCE_DIR}/packaging/windows/tolvenar.ico)
  set(RC_NAME ${name})
  set(RC_DESCRIPTION ${description})
  set(RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${name}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tolvenar.manifest.in ${RC_MANIFEST} @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tolvenar.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${TOLVENAR_ICO} ${RC_MANIFEST})
endfunction()
