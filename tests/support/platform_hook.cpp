#include "platform_hook.h"

#include "frame/registry/registry.h"

namespace zadador::registry {

void ReportPlatformForTesting(std::uint32_t platformId) {
#ifdef _WIN32
    static_cast<void>(platformId);  // the Windows registry answers for itself
#else
    g_reportedPlatform = platformId;
#endif
}

}  // namespace zadador::registry
