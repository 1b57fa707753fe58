#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/callcontrol/callcontrol_sdk.h"

namespace kolt_sdk::common_utils {

// A unit of service logic; it owns what it captures (hold shared state by shared pointer).
using KOLTTask = std::function<void()>;

class IKOLTTaskExecutor {
public:
    virtual ~IKOLTTaskExecutor() = default;
    virtual void AddTaskToQueue(const KOLTTask& task) = 0;
};

// The process-wide entry to the device library's executor thread, on which all service logic runs.
// Lives in the shared libSharedBase so that every service library sees the same instance.
class CKOLTTaskExecutor : public IKOLTTaskExecutor {
public:
    explicit CKOLTTaskExecutor(std::shared_ptr<kolt::callcontrol::sdk::ITaskExecutor> executor);
    ~CKOLTTaskExecutor() override;

    // Creates the instance around executor on the first call; later calls return it and ignore executor.
    static std::shared_ptr<CKOLTTaskExecutor>
    CreateExecutorInstance(std::shared_ptr<kolt::callcontrol::sdk::ITaskExecutor> executor);
    // Queues task on the executor thread; dropped while no instance exists. Any thread.
    static void AddTask(const KOLTTask& task);
    // Drops the process-wide reference; holders of other references keep the object alive.
    static void DestroyExecutorInstance();

    // Hands task to the device library's queue; dropped when there is no library executor.
    void AddTaskToQueue(const KOLTTask& task) override;

private:
    std::shared_ptr<kolt::callcontrol::sdk::ITaskExecutor> m_pExecutor;

    static std::shared_ptr<CKOLTTaskExecutor> m_pKoltTaskExecutor;
    static std::mutex m_instanceMutex;
};

} // namespace kolt_sdk::common_utils
