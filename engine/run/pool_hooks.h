// For the pool's own tests: the fork it calls, so that a test can make a
// start fail half-way. Programs never call this.
#ifndef RS_ENGINE_RUN_POOL_HOOKS_H
#define RS_ENGINE_RUN_POOL_HOOKS_H

#include <sys/types.h>

namespace engine {

using ForkFn = pid_t (*)();

// Replaces the fork that run_shares calls; nullptr restores the system's.
void set_pool_fork(ForkFn fn);

}  // namespace engine

#endif
