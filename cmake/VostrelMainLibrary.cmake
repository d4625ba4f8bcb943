# vostrel_add_main_library(<target> <sources>...)
#
# A main library that ravo runs, built from <sources>: a shared library under
# the one name that ravo loads (libcorven-15.2.3.dylib), against Vostrel::Log,
# with its entry exported and the rest hidden. ravo loads only the library
# beside its own file (a symlink to ravo leads back to the real one's
# directory), so each build also places a copy of Vostrel::ravo beside the
# library, and `cmake --build b && b/ravo <arguments>` runs it.
#
# Defined once for both ways of getting the package: the installed package
# and the source tree as a subproject include this file.

function(vostrel_add_main_library target)
  add_library(${target} SHARED ${ARGN})
  target_link_libraries(${target} PRIVATE Vostrel::Log)
  # Declares the entry in every C and C++ source: its definition takes the
  # plain name and default visibility from there, however the sources are
  # compiled (-fvisibility=hidden, without extern "C").
  set(entry_header ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vostrel_main_library_entry.h)
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:C,CXX>:SHELL:-include \"${entry_header}\">")
  set_target_properties(${target} PROPERTIES
    PREFIX lib
    OUTPUT_NAME corven-15.2.3
    SUFFIX .dylib
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  # ravo's run-path ($ORIGIN, then $ORIGIN/../Frameworks) finds what it and
  # the library need from the copy's place as from its own. copy_if_different
  # leaves ravo alone where the library shares its directory.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:Vostrel::ravo> $<TARGET_FILE_DIR:${target}>
    COMMENT "Placing ravo beside ${target}"
    VERBATIM)
  # A ravo of the same build tree comes first, and a new one relinks the
  # library, so that the copy beside it is never an old one.
  get_target_property(ravo_is_imported Vostrel::ravo IMPORTED)
  if(NOT ravo_is_imported)
    get_target_property(ravo_target Vostrel::ravo ALIASED_TARGET)
    add_dependencies(${target} ${ravo_target})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:Vostrel::ravo>)
  endif()
endfunction()
