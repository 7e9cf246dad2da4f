#pragma once
// Flush-to-zero around the calls of a note, when the host asks for it
// (EngineOptions::flushDenormals).

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace plovex::detail {

// While it lives, with `on`, subnormal results are flushed to zero (FTZ) and
// subnormal inputs read as zero (DAZ) on this thread.  On the way out, also
// when the call unwinds, the two modes are put back as they were found; the
// exception flags the call raised stay.  Only x86 has the modes here: on
// other machines it does nothing.
class FlushDenormalsScope {
 public:
  explicit FlushDenormalsScope(bool on) {
#if defined(__x86_64__) || defined(__i386__)
    if (!on) return;
    found_ = _mm_getcsr();
    _mm_setcsr(found_ | kModes);
    set_ = true;
#else
    (void)on;
#endif
  }
  ~FlushDenormalsScope() {
#if defined(__x86_64__) || defined(__i386__)
    if (set_) _mm_setcsr((_mm_getcsr() & ~kModes) | (found_ & kModes));
#endif
  }
  FlushDenormalsScope(const FlushDenormalsScope&) = delete;
  FlushDenormalsScope& operator=(const FlushDenormalsScope&) = delete;

 private:
#if defined(__x86_64__) || defined(__i386__)
  static constexpr unsigned kModes = _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON;
  unsigned found_ = 0;
  bool set_ = false;
#endif
};

}  // namespace plovex::detail
