// Branch hints for the per-line paths: which way a test usually goes, for
// the compiler's layout of the code. They never change what the code does.
#ifndef ORBNOTE_COMMON_BRANCH_HINTS_H_
#define ORBNOTE_COMMON_BRANCH_HINTS_H_

#if defined(__GNUC__) || defined(__clang__)
#define ORBNOTE_LIKELY(x) __builtin_expect(!!(x), 1)
#define ORBNOTE_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define ORBNOTE_LIKELY(x) (x)
#define ORBNOTE_UNLIKELY(x) (x)
#endif

#endif  // ORBNOTE_COMMON_BRANCH_HINTS_H_
