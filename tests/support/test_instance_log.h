#pragma once

// Test helper: the instance log a component under test writes its trace lines under.

#include "client/core/debug.h"

#include <cstdint>

class TestInstanceLog : public IInstanceLog {
public:
    explicit TestInstanceLog(const char* name = "test", uint64_t flags = 0) : m_name(name) { logFlags = flags; }
    const char* GetAppName() const override { return m_name; }
    const char* GetAppDomain() const override { return ""; }

private:
    const char* m_name;
};
