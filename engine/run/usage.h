// The error of a bad option value, thrown by every parser of the engine.
#ifndef RS_ENGINE_RUN_USAGE_H
#define RS_ENGINE_RUN_USAGE_H

#include <stdexcept>

namespace engine {

// A bad option value; the message names the option and the problem.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace engine

#endif
