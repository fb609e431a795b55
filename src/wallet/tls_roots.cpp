/*
 * Embeds a certificate bundle in the program's read-only data when the build names one, and hands
 * it out as a view.
 */
#include "wallet/tls_roots.h"

#ifdef SABLEWICK_CA_BUNDLE
asm(".section .rodata\n.balign 16\n.global sablewick_tls_roots\n.type sablewick_tls_roots, @object\n"
    "sablewick_tls_roots:\n.incbin \"" SABLEWICK_CA_BUNDLE
    "\"\n"
    ".global sablewick_tls_roots_end\nsablewick_tls_roots_end:\n.byte 0\n.previous\n");
extern "C" const char sablewick_tls_roots[];
extern "C" const char sablewick_tls_roots_end[];
#endif

namespace tls_roots {

std::string_view pem() {
#ifdef SABLEWICK_CA_BUNDLE
  // The end label stands before the closing zero byte, so the length covers the bundle alone.
  return {sablewick_tls_roots, static_cast<std::size_t>(sablewick_tls_roots_end - sablewick_tls_roots)};
#else
  return {};
#endif
}

}  // namespace tls_roots
