# The templates refuse to compile a description whose hook has a known name
# but the wrong form, or that states a member the template does not read:
# the resource-handler template (api/services/crud.h, checked with
# cmake/crud_hooks_wrong.cpp) and the document template
# (api/services/document.h, cmake/document_hooks_wrong.cpp). Each check
# compiles such descriptions and stops the configure step unless each one is
# refused with its own message and nothing else fails. A check runs again
# whenever its source or one of its headers changes.
function(tolva_check_hooks name source refusals)
  set(_headers ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source} ${_headers})
  file(SHA256 ${source} _key)
  foreach(_header IN LISTS _headers)
    file(SHA256 ${_header} _hash)
    string(APPEND _key "-${_hash}")
  endforeach()
  string(APPEND _key "-${CMAKE_CXX_COMPILER_ID}-${CMAKE_CXX_COMPILER_VERSION}")
  if(TOLVA_${name}_HOOKS_CHECKED STREQUAL _key)
    return()
  endif()
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(_compiled ${CMAKE_BINARY_DIR}/${name}_hooks_check
    SOURCES ${source}
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}"
    COMPILE_DEFINITIONS -DSQLITE_HAS_CODEC
    LINK_LIBRARIES PkgConfig::SQLCIPHER nlohmann_json::nlohmann_json
    CXX_STANDARD 23
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    NO_CACHE
    OUTPUT_VARIABLE _output)
  if(_compiled)
    message(FATAL_ERROR "Descriptions with wrong hooks compiled: the template no longer refuses them (${source})")
  endif()
  foreach(_refusal IN LISTS refusals)
    string(FIND "${_output}" "static assertion failed: ${_refusal}" _at)
    if(_at EQUAL -1)
      message(FATAL_ERROR "A wrong description was not refused with \"${_refusal}\" (${source}):\n${_output}")
    endif()
  endforeach()
  string(REGEX MATCHALL "error: " _errors "${_output}")
  list(LENGTH _errors _error_count)
  list(LENGTH refusals _refusal_count)
  if(NOT _error_count EQUAL _refusal_count)
    message(FATAL_ERROR "The check of ${source} failed for another reason than the "
                        "${_refusal_count} refusals:\n${_output}")
  endif()
  set(TOLVA_${name}_HOOKS_CHECKED "${_key}" CACHE INTERNAL "${source} and its headers last checked")
  message(STATUS "Descriptions with wrong hooks are refused (${name})")
endfunction()

tolva_check_hooks(CRUD ${CMAKE_SOURCE_DIR}/cmake/crud_hooks_wrong.cpp
  "crud: validate must be;crud: prepare must be;crud: status must be;crud: entity is not read;crud: row_parent must be;crud: validate is read only with Record"
  ${CMAKE_SOURCE_DIR}/api/services/crud.h)

tolva_check_hooks(DOCUMENT ${CMAKE_SOURCE_DIR}/cmake/document_hooks_wrong.cpp
  "document: before_write must be;document: post must be;document: sequence must be;document: not_found is not read;document: texts must be stated;document: texts.not_draft must be stated;document: toggle needs answer_confirmed"
  ${CMAKE_SOURCE_DIR}/api/services/document.h ${CMAKE_SOURCE_DIR}/api/services/crud.h)
