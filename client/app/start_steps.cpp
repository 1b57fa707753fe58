#include "client/app/start_steps.h"

#include <algorithm>
#include <mutex>

namespace {

struct Steps {
    std::mutex mutex; // registration comes from the main thread, the run from the core thread
    std::vector<StartStepFunction> functions;
    std::vector<std::unique_ptr<IStartStepServices>> made;
};

Steps& steps() {
    static Steps s;
    return s;
}

} // namespace

void start_steps_register(StartStepFunction step) {
    Steps& s = steps();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (std::find(s.functions.begin(), s.functions.end(), step) == s.functions.end()) s.functions.push_back(step);
}

void start_steps_run(const StartStepContext& context) {
    Steps& s = steps();
    std::vector<StartStepFunction> functions;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        functions = s.functions;
    }
    for (StartStepFunction f : functions)
        if (std::unique_ptr<IStartStepServices> services = f(context)) s.made.push_back(std::move(services));
}

void start_steps_end() {
    Steps& s = steps();
    while (!s.made.empty()) s.made.pop_back();
}
