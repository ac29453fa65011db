// The agent's own COM modules, loaded from the folder of hearthline.
#pragma once

inline constexpr const char16_t* kAgentModules[] = {u"QamPowerService.so", u"QamTransport.so"};
