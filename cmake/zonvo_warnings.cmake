# Warnings for our own targets only; third-party targets keep their own flags.
function(zonvo_target_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()
