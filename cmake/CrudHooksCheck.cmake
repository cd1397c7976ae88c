# The resource-handler template (api/services/crud.h) refuses to compile a
# description whose hook has a known name but the wrong form, or that states a
# member the template does not read. This check compiles such descriptions
# (cmake/crud_hooks_wrong.cpp) and stops the configure step unless each one is
# refused with its own message and nothing else fails. It runs again whenever
# either file changes.
set(_crud_source ${CMAKE_SOURCE_DIR}/cmake/crud_hooks_wrong.cpp)
set(_crud_header ${CMAKE_SOURCE_DIR}/api/services/crud.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_crud_source} ${_crud_header})
file(SHA256 ${_crud_source} _crud_source_hash)
file(SHA256 ${_crud_header} _crud_header_hash)
set(_crud_key "${_crud_source_hash}-${_crud_header_hash}-${CMAKE_CXX_COMPILER_ID}-${CMAKE_CXX_COMPILER_VERSION}")

if(NOT TOLVA_CRUD_HOOKS_CHECKED STREQUAL _crud_key)
  set(_crud_refusals
    "crud: validate must be"
    "crud: prepare must be"
    "crud: status must be"
    "crud: entity is not read"
    "crud: row_parent must be"
    "crud: validate is read only with Record")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(_crud_compiled ${CMAKE_BINARY_DIR}/crud_hooks_check
    SOURCES ${_crud_source}
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}"
    COMPILE_DEFINITIONS -DSQLITE_HAS_CODEC
    LINK_LIBRARIES PkgConfig::SQLCIPHER nlohmann_json::nlohmann_json
    CXX_STANDARD 23
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    NO_CACHE
    OUTPUT_VARIABLE _crud_output)
  unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
  if(_crud_compiled)
    message(FATAL_ERROR "Resource descriptions with wrong hooks compiled: crud.h no longer refuses them "
                        "(cmake/crud_hooks_wrong.cpp)")
  endif()
  foreach(_refusal IN LISTS _crud_refusals)
    string(FIND "${_crud_output}" "static assertion failed: ${_refusal}" _at)
    if(_at EQUAL -1)
      message(FATAL_ERROR "A wrong resource description was not refused with \"${_refusal}\":\n${_crud_output}")
    endif()
  endforeach()
  string(REGEX MATCHALL "error: " _crud_errors "${_crud_output}")
  list(LENGTH _crud_errors _crud_error_count)
  list(LENGTH _crud_refusals _crud_refusal_count)
  if(NOT _crud_error_count EQUAL _crud_refusal_count)
    message(FATAL_ERROR "The check of resource descriptions failed for another reason than the "
                        "${_crud_refusal_count} refusals:\n${_crud_output}")
  endif()
  set(TOLVA_CRUD_HOOKS_CHECKED "${_crud_key}" CACHE INTERNAL "crud.h and its check source last checked")
  message(STATUS "Resource descriptions with wrong hooks are refused")
endif()
