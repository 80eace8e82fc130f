/*
 * Builds an environment that points at the rig's own members, so the rig must outlive any model
 * using it.
 */
#include "support/model_rig.hpp"

namespace quorell {

ModelEnvironment ModelRig::rigEnvironment() {
  ModelEnvironment env{main_, clock_, keychain_, defaults_, poster_, workspace_};
  env.audio = &audio_;
  env.soundServer = &audio_;
  env.outputEngines = engines_.factory();
  env.captureUnits = units_.factory();
  env.httpPort = 0;
  env.listenHost = "127.0.0.1";
  return env;
}

}  // namespace quorell
