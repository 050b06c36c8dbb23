// A fault of PAPPL 1.3.1 mended from outside, where the library cannot be
// changed: its job-state-reasons loop stops one reason short, at
// warnings-detected, so a job held by job-hold-until, whose one reason is
// job-hold-until-specified, is answered with no job-state-reasons at all
// (libcups adds nothing for no values). The program defines libcups's
// ippAddStrings itself (the dynamic linker binds PAPPL's calls to it): an
// empty job-state-reasons can only have been that one reason.

#include <cups/ipp.h>
#include <dlfcn.h>

#include <cstring>

extern "C" ipp_attribute_t* ippAddStrings(ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag, const char* name,
                                          int numValues, const char* language, const char* const* values) {
  using AddStrings = ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, int, const char*,
                                          const char* const*);
  static const auto cups = reinterpret_cast<AddStrings>(dlsym(RTLD_NEXT, "ippAddStrings"));
  static const char* const kHeld[] = {"job-hold-until-specified"};
  if (numValues == 0 && name != nullptr && std::strcmp(name, "job-state-reasons") == 0)
    return cups(ipp, group, valueTag, name, 1, language, kHeld);
  return cups(ipp, group, valueTag, name, numValues, language, values);
}
