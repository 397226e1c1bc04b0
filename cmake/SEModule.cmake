# add_se_module(<name> <sources>...): a module library as the host loads it,
# <name>.dll / <name>.so in the build directory, exporting exactly
# getModuleProperties and makeModule. A DLL carries a Windows version
# resource: the project version, and the target's properties SE_PRODUCT_NAME
# and SE_FILE_DESCRIPTION (set them after the call; they default to the name).
function(add_se_module name)
  add_library(${name} MODULE ${ARGN} $<TARGET_OBJECTS:sdk> $<TARGET_OBJECTS:sdk_entry>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/sdk)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${SE_OUTPUT_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${SE_OUTPUT_DIR}
    SE_PRODUCT_NAME ${name}
    SE_FILE_DESCRIPTION "${name} module library")
  if(WIN32)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/sdk/exports.def)
    se_add_version_resource(${name})
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/sdk/exports.map -Wl,-z,defs)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/sdk/exports.map)
  endif()
endfunction()

# The version resource of a module DLL: cmake/VersionInfo.rc.in filled in for
# the target (the version now, the target's properties when the build is
# generated) and compiled by the mingw resource compiler into an object that
# the link takes like any other; windres sees none of the C++ flags.
function(se_add_version_resource name)
  if(NOT CMAKE_RC_COMPILER)
    find_program(CMAKE_RC_COMPILER NAMES i686-w64-mingw32-windres windres REQUIRED)
  endif()
  set(SE_FILE_NAME ${name}.dll)
  set(SE_INTERNAL_NAME ${name})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_version)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${dir}/template.rc @ONLY)
  file(GENERATE OUTPUT ${dir}/version.rc INPUT ${dir}/template.rc TARGET ${name})
  add_custom_command(OUTPUT ${dir}/version.rc.obj
    COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff
            -i ${dir}/version.rc -o ${dir}/version.rc.obj
    DEPENDS ${dir}/version.rc
    COMMENT "Version resource of ${name}.dll"
    VERBATIM)
  target_sources(${name} PRIVATE ${dir}/version.rc.obj)
  set_source_files_properties(${dir}/version.rc.obj PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
endfunction()
