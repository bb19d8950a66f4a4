// Released values are defined with every product and sum rounded on its
// own. A fused multiply-add rounds once and would change them, and
// compilers fuse by default where the instruction exists (aarch64,
// -march=native), so fusing is off for all code after this header.
// A pragma rather than a flag: -ffp-contract is not a portable flag.
#ifndef CDF_QUORVANTA_EXACT_ARITHMETIC_H
#define CDF_QUORVANTA_EXACT_ARITHMETIC_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
