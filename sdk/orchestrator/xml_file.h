#pragma once

// The XML file helpers live in libSharedBase, where the adapters load their files with them too.

#include "sdk/common/xml_file.h"
#include "sdk/orchestrator/settings_file.h"

namespace kolt_sdk::orchestrator {
using common_utils::AddTextElement;
using common_utils::IsXmlNestingWithin;
using common_utils::LoadXmlDocument;
using common_utils::MAX_XML_NESTING;
using common_utils::ParseXmlDocument;
using common_utils::PrintXmlDocument;
using common_utils::SaveXmlDocument;
} // namespace kolt_sdk::orchestrator
