// The program every output of rs-lifetime names as its writer: report.cpp
// writes it, merge.cpp checks it. Not for use outside program/.
#ifndef RS_LIFETIME_PROGRAM_WRITTEN_BY_H
#define RS_LIFETIME_PROGRAM_WRITTEN_BY_H

namespace lifetime {

constexpr const char* kProgram = "rs-lifetime";

}  // namespace lifetime

#endif
