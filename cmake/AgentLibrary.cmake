# What every library of the agent is compiled with, in the project and in
# the fuzzers' build alike. TOBRIX_AGENT_GC_SECTIONS: each function in a
# section of its own, for a link that drops what is not used.
function(tobrix_agent_target target)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    # No floating point in the agent: many routers' CPUs have no FPU, and
    # their kernels do not emulate one. GCC on x86-64 is told to use no
    # floating-point or vector register, so that any float or double in the
    # agent's own code fails this build ("SSE register return with SSE
    # disabled") rather than a router at run time. The C and C++ libraries
    # are not compiled with it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
        target_compile_options(${target} PRIVATE -mgeneral-regs-only)
    endif()
    # The agent catches no exception anywhere: one thrown (std::bad_alloc,
    # in practice) ends it with std::terminate whether or not its frames
    # can be unwound. Without the landing pads of its many string
    # temporaries the router builds are 30 KB smaller (mipsel: 412 KB to
    # 382 KB, in a budget of 400 KB).
    target_compile_options(${target} PRIVATE -fno-exceptions)
    if(TOBRIX_AGENT_GC_SECTIONS)
        target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    endif()
endfunction()
