// The C++ runtime's demangler is a quarter of a router build (94 KB of
// 440 KB on MIPS): only the default terminate handler calls it, to name the
// type of an exception nobody caught, and the agent catches what it throws.
// This stand-in says demangling failed (status -2, as for a name that is no
// mangled one), so the handler prints the mangled name instead, and the
// linker has no reason to pull the real one in. Linked into the router
// builds only (TOBRIX_AGENT_NO_DEMANGLER).

#include <cstddef>

extern "C" char *__cxa_demangle(const char * /*mangled*/, char * /*buffer*/, std::size_t * /*length*/, int *status)
{
    if (status)
        *status = -2;
    return nullptr;
}
