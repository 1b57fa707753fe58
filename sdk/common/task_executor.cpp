#include "sdk/common/task_executor.h"

namespace kolt_sdk::common_utils {

std::shared_ptr<CKOLTTaskExecutor> CKOLTTaskExecutor::m_pKoltTaskExecutor;
std::mutex CKOLTTaskExecutor::m_instanceMutex;

CKOLTTaskExecutor::CKOLTTaskExecutor(std::shared_ptr<kolt::callcontrol::sdk::ITaskExecutor> executor)
    : m_pExecutor(std::move(executor)) {}

CKOLTTaskExecutor::~CKOLTTaskExecutor() = default;

std::shared_ptr<CKOLTTaskExecutor>
CKOLTTaskExecutor::CreateExecutorInstance(std::shared_ptr<kolt::callcontrol::sdk::ITaskExecutor> executor) {
    std::lock_guard<std::mutex> lock(m_instanceMutex);
    if (!m_pKoltTaskExecutor) m_pKoltTaskExecutor = std::make_shared<CKOLTTaskExecutor>(std::move(executor));
    return m_pKoltTaskExecutor;
}

void CKOLTTaskExecutor::AddTask(const KOLTTask& task) {
    // Hold a reference while handing the task over, so a concurrent destroy cannot free the executor
    // under us; the lock is not held while the library queues.
    std::shared_ptr<CKOLTTaskExecutor> instance;
    {
        std::lock_guard<std::mutex> lock(m_instanceMutex);
        instance = m_pKoltTaskExecutor;
    }
    if (instance) instance->AddTaskToQueue(task);
}

void CKOLTTaskExecutor::DestroyExecutorInstance() {
    std::shared_ptr<CKOLTTaskExecutor> released;
    {
        std::lock_guard<std::mutex> lock(m_instanceMutex);
        released.swap(m_pKoltTaskExecutor);
    }
    // released goes here, outside the lock: its destructor may end the library executor.
}

void CKOLTTaskExecutor::AddTaskToQueue(const KOLTTask& task) {
    if (m_pExecutor) m_pExecutor->AddTask(task, 0);
}

} // namespace kolt_sdk::common_utils
