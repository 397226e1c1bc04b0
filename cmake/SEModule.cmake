# add_se_module(<name> <sources>...): a module library as the host loads it,
# <name>.dll / <name>.so in the build directory, exporting exactly
# getModuleProperties and makeModule.
function(add_se_module name)
  add_library(${name} MODULE ${ARGN} $<TARGET_OBJECTS:sdk> $<TARGET_OBJECTS:sdk_entry>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/sdk)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${SE_OUTPUT_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${SE_OUTPUT_DIR})
  if(WIN32)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/sdk/exports.def)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/sdk/exports.map -Wl,-z,defs)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/sdk/exports.map)
  endif()
endfunction()
