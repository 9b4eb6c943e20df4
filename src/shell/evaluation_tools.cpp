#include "shell/evaluation_tools.h"

namespace quillora::shell {

namespace {
// This build carries none of the evaluation tools yet: every run fails plainly.
class UnavailableEvaluationTools final : public EvaluationTools {
 public:
  Result<std::string> run_postprocess_benchmark(const CliArgs&, AsyncRuntime&) override {
    return fail("the post-processing benchmark is not available in this build");
  }
  Result<std::string> run_cloud_sanity_probe(const CliArgs&, AsyncRuntime&) override {
    return fail("the cloud sanity check is not available in this build");
  }
  Result<std::string> run_history_probe(const CliArgs&, AsyncRuntime&) override {
    return fail("the history probe is not available in this build");
  }
};
}  // namespace

std::unique_ptr<EvaluationTools> make_evaluation_tools() { return std::make_unique<UnavailableEvaluationTools>(); }

}  // namespace quillora::shell
