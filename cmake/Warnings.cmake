# Warnings as errors for the project's own targets; applied per target so that
# third-party code (GoogleTest, Google Benchmark) keeps its own flags. Included by the
# project and by the fuzz targets' project of their own.
set(OC_WARNINGS -Wall -Wextra -Wpedantic -Wshadow)
# The package build turns this off: a distribution's flags and compiler may warn where the
# project's own builds do not, and a warning there should not stop the package.
option(OC_WERROR "Treat the project's warnings as errors" ON)
if(OC_WERROR)
  list(APPEND OC_WARNINGS -Werror)
endif()
function(oc_project_target target)
  target_compile_options(${target} PRIVATE ${OC_WARNINGS})
endfunction()
