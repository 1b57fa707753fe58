#include "client/app/start_steps.h"

#include <algorithm>
#include <mutex>

namespace {

struct Step {
    StartPlace place;
    StartStepFunction function;
    bool operator==(const Step&) const = default;
};

struct Steps {
    std::mutex mutex; // registration comes from the main thread, the run from the core thread
    std::vector<Step> steps;
    // What the steps made, with their places; core thread only.
    std::vector<std::pair<StartPlace, std::unique_ptr<IStartStepServices>>> made;
};

Steps& steps() {
    static Steps s;
    return s;
}

} // namespace

void start_steps_register(StartPlace place, StartStepFunction step) {
    Steps& s = steps();
    std::lock_guard<std::mutex> lock(s.mutex);
    Step entry{place, step};
    if (std::find(s.steps.begin(), s.steps.end(), entry) == s.steps.end()) s.steps.push_back(entry);
}

const IStartStepServices* start_steps_run(StartPlace place, const StartStepContext& context) {
    Steps& s = steps();
    std::vector<Step> list;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        list = s.steps;
    }
    const IStartStepServices* last = nullptr;
    for (const Step& step : list) {
        if (step.place != place) continue;
        if (std::unique_ptr<IStartStepServices> services = step.function(context)) {
            last = services.get();
            s.made.emplace_back(place, std::move(services));
        }
    }
    return last;
}

void start_steps_end(StartPlace place) {
    Steps& s = steps();
    for (size_t i = s.made.size(); i-- > 0;)
        if (s.made[i].first == place) s.made.erase(s.made.begin() + long(i));
}

void start_steps_end() {
    Steps& s = steps();
    while (!s.made.empty()) s.made.pop_back();
}
